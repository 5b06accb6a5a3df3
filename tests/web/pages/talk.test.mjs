// Talk from the page in Debian's chromium with a fake microphone (AUDIO_FILE, a 1 kHz tone at 0.9 of
// full scale, louder than the programme), against "quorvactl serve --http" with zone ZONE_ID playing
// its programme. Run by WebPagesTest.cpp, which
// decodes the zone's multicast between the steps: each "STEP name" line waits for SYNC_DIR/name to
// exist before going on. Exit status 0 when every check held.
//   the operator starts the zone, presses Talk in its row (STEP talking), a second operator's Talk
//   on the zone is refused, the meter moves, Talk again ends it (STEP stopped); Talk once more
//   through the selection's Talk (STEP talking-again), an admin takes the zone over, then the
//   browser is closed mid-announcement (line "browser closed").
//   TALK_CODEC=pcm sends PCM from the AudioWorklet instead of Opus.
import {existsSync} from 'node:fs';
import {join} from 'node:path';
import {chromium} from 'playwright-core';
import {quietChromiumArgs, signIn as signInAt} from './browser.mjs';

const base = process.env.BASE_URL;
const zoneId = process.env.ZONE_ID;
const operator = {name: 'op', password: process.env.OPERATOR_PASSWORD};
const second = {name: 'op2', password: process.env.OPERATOR_PASSWORD};
const failures = [];

function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures.push(what);
}

// Tells the test where we are and waits until it has looked at the multicast.
async function syncStep(name) {
  console.log(`STEP ${name}`);
  for (let i = 0; i < 300 && !existsSync(join(process.env.SYNC_DIR, name)); i++) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const signIn = (page, account) => signInAt(page, base, account);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [...quietChromiumArgs,
    '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${process.env.AUDIO_FILE}`,
    '--autoplay-policy=no-user-gesture-required'],
});
async function newPage() {
  const context = await browser.newContext({viewport: {width: 1280, height: 800}});
  if (process.env.TALK_CODEC === 'pcm') {
    await context.addInitScript(() => localStorage.setItem('quorva-talk-codec', 'pcm'));
  }
  const page = await context.newPage();
  page.on('pageerror', (error) => check(false, `no script error: ${error.message}`));
  return page;
}

try {
  const op = await newPage();
  await signIn(op, operator);
  const row = op.locator(`tr[data-zone-id="${zoneId}"]`);
  const talk = row.getByRole('button', {name: 'Talk'});
  const status = op.locator('.talk-status');
  const start = row.getByRole('button', {name: 'Start'});
  await start.waitFor();
  if (await start.isEnabled()) await start.click();
  await row.getByText('Running (user)').waitFor();

  await talk.click();
  await op.getByText('Talking to Hall').waitFor({timeout: 10000});
  check(await talk.getAttribute('aria-pressed') === 'true', 'the row\'s Talk is pressed while talking');
  const codec = await op.locator('.talk-panel').getAttribute('data-codec');
  check(codec === (process.env.TALK_CODEC || 'opus'), `the page talks ${codec}`);
  await syncStep('talking');

  const other = await newPage();
  await signIn(other, second);
  const otherTalk = other.locator(`tr[data-zone-id="${zoneId}"]`).getByRole('button', {name: 'Talk'});
  await otherTalk.click();
  await other.getByText('op is already talking on this zone.').waitFor({timeout: 10000});
  check(await otherTalk.getAttribute('aria-pressed') === 'false', 'a refused Talk is not pressed');
  check(await other.getByRole('button', {name: 'Take over'}).isHidden(), 'an operator is not offered Take over');
  await other.context().close();

  let level = 0;
  for (let i = 0; i < 30 && level < 0.2; i++) {
    level = await op.getByRole('meter', {name: 'Microphone level'}).evaluate((meter) => meter.value);
    await op.waitForTimeout(100);
  }
  check(level >= 0.2, `the microphone meter shows the tone (${level})`);
  // The row shows what goes out: the microphone's tone is louder than the programme (RMS 0.64 to 0.35).
  let out = 0;
  for (let i = 0; i < 30 && out < 0.5; i++) {
    out = await row.getByRole('meter', {name: 'Level of Hall'}).evaluate((meter) => meter.value);
    await op.waitForTimeout(100);
  }
  check(out >= 0.5, `the row's meter shows the talk's level going out (${out})`);

  await talk.click();
  await op.getByText('The talk ended.').waitFor({timeout: 5000});
  check(await talk.getAttribute('aria-pressed') === 'false', 'Talk returns once the talk ended');
  await syncStep('stopped');

  // Again through the selection's Talk; the row's Talk is then unavailable.
  const selectionTalk = op.locator('.talk-selection').getByRole('button', {name: 'Talk'});
  check(await selectionTalk.isDisabled(), 'the selection\'s Talk waits for a selection');
  await row.getByRole('checkbox', {name: 'Select Hall'}).check();
  await selectionTalk.click();
  await op.getByText('Talking to Hall').waitFor({timeout: 10000});
  check(await selectionTalk.getAttribute('aria-pressed') === 'true', 'the selection\'s Talk is pressed while talking');
  check(await talk.isDisabled(), 'the row\'s Talk is unavailable while the selection talks');
  await syncStep('talking-again');

  // An admin is refused too, but offered Take over: the operator's page hears it ended.
  const admin = await newPage();
  await signIn(admin, {name: 'admin', password: process.env.ADMIN_PASSWORD});
  const adminTalk = admin.locator(`tr[data-zone-id="${zoneId}"]`).getByRole('button', {name: 'Talk'});
  await adminTalk.click();
  await admin.getByText('op is already talking on this zone.').waitFor({timeout: 10000});
  await admin.getByRole('button', {name: 'Take over'}).click();
  await admin.getByText('Talking to Hall').waitFor({timeout: 10000});
  check(await adminTalk.getAttribute('aria-pressed') === 'true', 'the admin\'s Talk is pressed after Take over');
  await op.getByText('An administrator took the zones over.').waitFor({timeout: 5000});
  check(await selectionTalk.getAttribute('aria-pressed') === 'false', 'the operator\'s Talk returns when taken over');
} catch (error) {
  check(false, error.message.split('\n')[0]);
} finally {
  await browser.close();
  console.log('browser closed');
}
console.log(failures.length ? `${failures.length} checks failed` : 'all checks held');
process.exit(failures.length ? 1 : 0);
