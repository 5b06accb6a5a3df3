// Driven by bench_talk_latency (bench/TalkLatencyBench.cpp) inside the network namespace of a
// "quorvactl serve --http" at BASE_URL: signs in, presses Talk in the row of zone ZONE_ID with
// CLICKS_WAV as the fake microphone, talks for TALK_SECONDS and presses Talk again. CODEC=pcm makes
// the page send PCM instead of Opus.
// A tap on the microphone stream (an AudioWorklet of its own, beside whatever the page does with the
// stream) stamps each click as it reaches the page's audio graph, on the page's clock
// (performance.timeOrigin + performance.now(): milliseconds of the wall clock).
// Prints progress lines, then one JSON line {"codec": ..., "clicks": [ms, ...]}; exit status 0 when the
// talk ran.
import {createRequire} from 'node:module';
import {join} from 'node:path';

const require = createRequire(join(process.env.PLAYWRIGHT_FROM, 'package.json'));
const {chromium} = require('playwright-core');
const {quietChromiumArgs, signIn} = await import(join(process.env.PLAYWRIGHT_FROM, 'browser.mjs'));

const base = process.env.BASE_URL;
const zoneId = process.env.ZONE_ID;
const talkSeconds = Number(process.env.TALK_SECONDS);

// Runs in the page before its own scripts: wraps getUserMedia to tap the stream it returns.
function installClickTap() {
  window.__clicks = [];
  const processor = `
    class ClickTap extends AudioWorkletProcessor {
      constructor() { super(); this.armed = true; this.quiet = 0; }
      process(inputs) {
        const samples = inputs[0] && inputs[0][0];
        if (!samples) return true;
        for (let i = 0; i < samples.length; ++i) {
          const level = Math.abs(samples[i]);
          if (this.armed && level >= 0.24) {
            // Seconds from the onset to the end of this block: the block is handed over at its end.
            this.port.postMessage((samples.length - i) / sampleRate);
            this.armed = false;
            this.quiet = 0;
          } else if (level < 0.04) {
            if (++this.quiet > sampleRate / 10) this.armed = true;
          } else {
            this.quiet = 0;
          }
        }
        return true;
      }
    }
    registerProcessor('click-tap', ClickTap);`;
  const original = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = async (constraints) => {
    const stream = await original(constraints);
    try {
      const context = new AudioContext({latencyHint: 'interactive', sampleRate: 48000});
      const url = URL.createObjectURL(new Blob([processor], {type: 'application/javascript'}));
      await context.audioWorklet.addModule(url);
      const tap = new AudioWorkletNode(context, 'click-tap');
      tap.port.onmessage = (event) => {
        window.__clicks.push(performance.timeOrigin + performance.now() - event.data * 1000);
      };
      const mute = context.createGain();
      mute.gain.value = 0;
      context.createMediaStreamSource(stream).connect(tap).connect(mute).connect(context.destination);
      await context.resume();
    } catch (error) {
      window.__tapError = String(error);
    }
    return stream;
  };
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [...quietChromiumArgs, '--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${process.env.CLICKS_WAV}`],
});
let status = 1;
try {
  // The tap's worklet comes from a blob: URL, which the page's content policy would refuse.
  const context = await browser.newContext({permissions: ['microphone'], bypassCSP: true});
  const page = await context.newPage();
  await page.addInitScript(installClickTap);
  if (process.env.CODEC === 'pcm') {
    // The page's own switch: PCM from its AudioWorklet even where WebCodecs' Opus is at hand.
    await page.addInitScript(() => localStorage.setItem('quorva-talk-codec', 'pcm'));
  }
  const sent = {opus: 0, pcm: 0};
  page.on('websocket', (socket) => {
    socket.on('framesent', (frame) => {
      if (typeof frame.payload !== 'string' && frame.payload.length > 12) {
        if (frame.payload[1] === 1) ++sent.opus;
        if (frame.payload[1] === 2) ++sent.pcm;
      }
    });
  });
  await signIn(page, base, {name: 'admin', password: process.env.PASSWORD});
  await page.goto(`${base}/#/zones`);
  const row = page.locator(`tr[data-zone-id="${zoneId}"]`);
  const talk = row.getByRole('button', {name: 'Talk'});
  await talk.click();
  await page.waitForFunction(() => window.__clicks.length > 0 || window.__tapError, null, {timeout: 20000});
  console.log('talking');
  await page.waitForTimeout(talkSeconds * 1000);
  await talk.click();
  await page.waitForFunction((button) => button.getAttribute('aria-pressed') === 'false',
    await talk.elementHandle(), {timeout: 10000});
  const tapError = await page.evaluate(() => window.__tapError);
  if (tapError) throw new Error(`the click tap failed: ${tapError}`);
  const clicks = await page.evaluate(() => window.__clicks);
  console.log(JSON.stringify({codec: sent.opus >= sent.pcm ? 'opus' : 'pcm', clicks}));
  status = sent.opus + sent.pcm > 0 ? 0 : 1;
} catch (error) {
  console.error(`talk-latency: ${error.message}`);
} finally {
  await browser.close();
}
process.exit(status);
