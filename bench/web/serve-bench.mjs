// Driven by bench_web_serve (bench/WebServeBench.cpp) inside the network namespace of a
// "quorvactl serve --http" at BASE_URL with ZONES stopped zones: measures the service's CPU time
// (/proc/SERVE_PID/stat) for SECONDS each with the zones stopped, with them running and no page
// open, with PAGES zone pages open receiving the pushed levels, with as many bare push sockets that
// only count what arrives, and with none open again; and the time from opening the zones page to
// every row shown, LOADS times in a fresh browser context.
// Prints figures only; the exit status says whether the set-up worked (all zones running, rows shown,
// levels pushed), never whether a figure was good.
import {execFileSync} from 'node:child_process';
import {readdirSync, readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {join} from 'node:path';

const require = createRequire(join(process.env.PLAYWRIGHT_FROM, 'package.json'));
const {chromium} = require('playwright-core');
const {quietChromiumArgs} = await import(join(process.env.PLAYWRIGHT_FROM, 'browser.mjs'));

const base = process.env.BASE_URL;
const pid = process.env.SERVE_PID;
const zoneCount = Number(process.env.ZONES);
const seconds = Number(process.env.SECONDS);
const pageCount = Number(process.env.PAGES);
const loads = Number(process.env.LOADS);
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString());
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// utime + stime from a /proc stat file, in seconds; and the thread's name.
function cpuOf(path) {
  const text = readFileSync(path, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  const name = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
  return {name, seconds: (Number(fields[11]) + Number(fields[12])) / ticksPerSecond};
}

// The service's CPU time in all, of its web threads (web-io, web-worker, web-push) and of its main
// thread (which also reads the zones' live states for the push), in seconds.
function serviceCpu() {
  const usage = {total: cpuOf(`/proc/${pid}/stat`).seconds, web: 0, main: 0};
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const thread = cpuOf(`/proc/${pid}/task/${task}/stat`);
      if (thread.name.startsWith('web-')) usage.web += thread.seconds;
      if (task === String(pid)) usage.main += thread.seconds;
    } catch {
      // a thread that ended meanwhile
    }
  }
  return usage;
}

// The service's CPU over the phase, as percentages of one core.
async function measure(name) {
  const cpu0 = serviceCpu();
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const cpu1 = serviceCpu();
  const elapsed = (performance.now() - t0) / 1000;
  const percent = (key) => (100 * (cpu1[key] - cpu0[key])) / elapsed;
  const usage = {total: percent('total'), web: percent('web'), main: percent('main')};
  console.log(`cpu  ${name.padEnd(34)} ${usage.total.toFixed(2).padStart(7)} % of a core  ` +
    `(web threads ${usage.web.toFixed(2)} %, main thread ${usage.main.toFixed(2)} %; ${seconds} s)`);
  return usage;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: quietChromiumArgs,
});
let status = 0;
try {
  status = await run();
} finally {
  await browser.close();
}
process.exit(status);

async function run() {
  const admin = await browser.newContext();
  const api = admin.request;
  const signIn = await api.post(`${base}/api/v1/session`, {
    data: {name: 'admin', password: process.env.PASSWORD}, headers: {Origin: base}});
  if (!signIn.ok()) {
    console.log(`sign-in failed: ${signIn.status()}`);
    return 1;
  }
  const signedIn = await admin.storageState();
  const zones = await (await api.get(`${base}/api/v1/zones`)).json();
  console.log(`zones ${zones.length}, ${pageCount} pages, ${seconds} s per phase, cpu of quorvactl serve (pid ${pid})`);

  const idle = await measure('zones stopped, no page');

  for (const zone of zones) {
    const answer = await api.post(`${base}/api/v1/zones/${zone.id}/start`, {headers: {Origin: base}});
    if (!answer.ok()) {
      console.log(`zone ${zone.id} did not start: ${answer.status()} ${await answer.text()}`);
      return 1;
    }
  }
  let running = 0;
  for (let i = 0; i < 50 && running < zones.length; i++) {
    await sleep(200);
    const list = await (await api.get(`${base}/api/v1/zones`)).json();
    running = list.filter((zone) => zone.runState && zone.runState.running).length;
  }
  console.log(`${running} of ${zones.length} zones running`);
  if (running < zones.length) return 1;
  await sleep(3000);
  const zonesOnly = await measure('zones running, no page');

  // (a) Opening the zones page until every row is shown, each time with an empty cache.
  const times = [];
  for (let i = 0; i < loads; i++) {
    const context = await browser.newContext({storageState: signedIn, viewport: {width: 1280, height: 800}});
    const page = await context.newPage();
    const t0 = performance.now();
    await page.goto(`${base}/#/zones`);
    await page.waitForFunction((count) => document.querySelectorAll('tr[data-zone-id]').length >= count,
      zones.length, {polling: 'raf', timeout: 60000});
    times.push(performance.now() - t0);
    await context.close();
  }
  console.log(`page load to ${zones.length} rows shown: ${times.map((ms) => ms.toFixed(0)).join(', ')} ms` +
    ` (median ${median(times).toFixed(0)} ms)`);

  // (b) Pages open on the zones, each with its push channel; what they receive is counted.
  const pages = [];
  const received = {messages: 0, bytes: 0, zoneStates: 0};
  for (let i = 0; i < pageCount; i++) {
    const context = await browser.newContext({storageState: signedIn, viewport: {width: 1280, height: 800}});
    const page = await context.newPage();
    page.on('websocket', (socket) => socket.on('framereceived', (frame) => {
      received.messages += 1;
      received.bytes += frame.payload.length;
      received.zoneStates += (String(frame.payload).match(/"runState"/g) || []).length;
    }));
    await page.goto(`${base}/#/zones`);
    await page.waitForFunction((count) => document.querySelectorAll('tr[data-zone-id]').length >= count,
      zones.length, {timeout: 60000});
    pages.push({context, page});
  }
  await sleep(3000);
  // The first row's meter, read a few times: it moves while the pushed levels arrive.
  const meterValues = async () => {
    const meter = pages[0].page.locator('tr[data-zone-id] meter').first();
    const values = [];
    for (let i = 0; i < 8; i++) {
      values.push(await meter.evaluate((element) => element.value));
      await sleep(130);
    }
    return values.join(' ');
  };
  const meterBefore = await meterValues();
  Object.assign(received, {messages: 0, bytes: 0, zoneStates: 0});
  const withPages = await measure(`zones running, ${pageCount} pages open`);
  const perPage = (value) => value / pageCount / seconds;
  console.log(`each page received ${perPage(received.messages).toFixed(1)} messages/s, ` +
    `${(perPage(received.bytes) / 1024).toFixed(1)} KiB/s, ${perPage(received.zoneStates).toFixed(0)} zone states/s ` +
    `(first row's meter, 8 reads: ${meterBefore})`);
  for (const {context} of pages) await context.close();

  // The same push to sockets that only count what arrives (no rows drawn): the service's cost when
  // every one takes all ten messages a second, which the drawing pages above may not keep up with.
  const sockets = await browser.newContext({storageState: signedIn});
  const socketPages = [];
  for (let i = 0; i < pageCount; i++) {
    const page = await sockets.newPage();
    await page.goto(`${base}/api/v1/languages`);  // a page of the service's origin that draws nothing
    await page.evaluate(() => {
      window.counts = {messages: 0, bytes: 0};
      const socket = new WebSocket(`ws://${location.host}/api/v1/events`);
      socket.onmessage = (event) => {
        window.counts.messages += 1;
        window.counts.bytes += event.data.length;
      };
    });
    socketPages.push(page);
  }
  await sleep(3000);
  const counts = () => Promise.all(socketPages.map((page) => page.evaluate(() => ({...window.counts}))));
  const counts0 = await counts();
  const withSockets = await measure(`zones running, ${pageCount} bare sockets`);
  const counts1 = await counts();
  const socketMessages = counts1.reduce((sum, count, i) => sum + count.messages - counts0[i].messages, 0);
  const socketBytes = counts1.reduce((sum, count, i) => sum + count.bytes - counts0[i].bytes, 0);
  console.log(`each socket received ${perPage(socketMessages).toFixed(1)} messages/s, ` +
    `${(perPage(socketBytes) / 1024).toFixed(1)} KiB/s`);
  await sockets.close();
  await sleep(3000);
  const zonesAgain = await measure('zones running, no page (again)');

  // The web side: its own threads, plus what the main thread spends more with pages open (it reads
  // the live states for the push); and the same difference in the process's total, noisier.
  const zonesTotal = (zonesOnly.total + zonesAgain.total) / 2;
  const zonesCost = zonesTotal - idle.total;
  console.log(`zones' cost ${zonesCost.toFixed(2)} % of a core (running minus stopped)`);
  const zonesMain = (zonesOnly.main + zonesAgain.main) / 2;
  for (const [what, usage] of [[`${pageCount} pages`, withPages], [`${pageCount} bare sockets`, withSockets]]) {
    const webThreads = usage.web + usage.main - zonesMain;
    const webTotal = usage.total - zonesTotal;
    console.log(`web side with ${what}: ${webThreads.toFixed(2)} % of a core by its threads ` +
      `= ${(webThreads / zonesCost).toFixed(3)} of the zones'; by the process's total ${webTotal.toFixed(2)} % ` +
      `= ${(webTotal / zonesCost).toFixed(3)} (goal: below 0.1)`);
  }

  for (const zone of zones) await api.post(`${base}/api/v1/zones/${zone.id}/stop`, {headers: {Origin: base}});
  await admin.close();
  return received.messages > 0 && socketMessages > 0 ? 0 : 1;
}
