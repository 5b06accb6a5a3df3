// Drives the web pages in Debian's chromium as people use them: sign-in, the zones with their live
// meters, the editor, the week's schedule, media, accounts, the log, both languages and a phone's
// width; and what must be refused (no session, an operator's admin call, another site's request).
// Run by WebPagesTest.cpp inside a network namespace with the server at BASE_URL; a screenshot of
// every page goes to SCREENSHOTS. Exit status 0 when every check held.
//   MODE=first-run: only the sign-in page of a service without accounts.
//   MODE=serve-zone: against "quorvactl serve --http", the operator starts zone ZONE_ID from its row
//   and leaves it playing (the test decodes its multicast), then has a text spoken on it.
import {readFileSync} from 'node:fs';
import {join} from 'node:path';
import {chromium} from 'playwright-core';
import {quietChromiumArgs, signIn as signInAt} from './browser.mjs';

const base = process.env.BASE_URL;
const shots = process.env.SCREENSHOTS;
const admin = {name: 'admin', password: process.env.ADMIN_PASSWORD};
const operator = {name: 'op', password: process.env.OPERATOR_PASSWORD};
const failures = [];

function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures.push(what);
}

async function step(what, body) {
  try {
    await body();
  } catch (error) {
    check(false, `${what}: ${error.message.split('\n')[0]}`);
  }
}

async function shoot(page, name) {
  await page.screenshot({path: join(shots, `web-${name}.png`), fullPage: true});
}

// Every control a person operates has a name a screen reader can say (Chromium's accessibility tree).
async function unnamedControls(page) {
  const session = await page.context().newCDPSession(page);
  const {nodes} = await session.send('Accessibility.getFullAXTree');
  await session.detach();
  const roles = new Set(['button', 'link', 'textbox', 'combobox', 'checkbox', 'spinbutton', 'meter', 'radio',
    'searchbox', 'slider', 'switch', 'menuitem', 'tab']);
  return nodes.filter((node) => !node.ignored && roles.has(node.role?.value) && !String(node.name?.value || '').trim())
    .map((node) => node.role.value);
}

const signIn = (page, account) => signInAt(page, base, account);

// launch() gives the browser a fresh profile folder of its own, removed when it closes.
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: quietChromiumArgs,
});
const newPage = async (options = {}) => {
  const context = await browser.newContext({viewport: {width: 1280, height: 800}, ...options});
  const page = await context.newPage();
  page.on('pageerror', (error) => {
    if (page.url().startsWith(base)) check(false, `no script error: ${error.message}`);
  });
  return page;
};

try {
  if (process.env.MODE === 'first-run') {
    const page = await newPage();
    await page.goto(`${base}/`);
    const note = page.getByRole('note');
    await note.waitFor();
    check((await note.textContent()).includes('quorvactl user add NAME --role admin'),
      'without accounts the sign-in page names the command that makes the first');
    await shoot(page, 'first-run');
  } else if (process.env.MODE === 'serve-zone') {
    await runServeZone();
  } else {
    await run();
  }
} finally {
  await browser.close();
}
console.log(failures.length ? `${failures.length} checks failed` : 'all checks held');
process.exit(failures.length ? 1 : 0);

async function run() {
  const page = await newPage();
  const adminApi = page.context().request;
  let mediaFolder = '';

  await step('sign-in fails, then works', async () => {
    await page.goto(`${base}/`);
    await page.getByRole('button', {name: 'Sign in'}).waitFor();
    check(await page.getByRole('note').count() === 0, 'with accounts there is no first-account note');
    await page.getByLabel('User name').fill('admin');
    await page.getByLabel('Password').fill('not the password');
    await page.getByRole('button', {name: 'Sign in'}).click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    const text = await alert.textContent();
    check(text === 'The user name or password is not right.', `a wrong password shows the alert (${text})`);
    await shoot(page, 'signin-failed');
    check((await unnamedControls(page)).length === 0, 'the sign-in page names every control');
    await page.getByLabel('Password').fill(admin.password);
    await page.getByRole('button', {name: 'Sign in'}).click();
    await page.getByRole('navigation').waitFor();
    check(await page.getByRole('link', {name: 'Accounts'}).count() === 1, 'an admin sees the Accounts page');
    mediaFolder = (await (await adminApi.get(`${base}/api/v1/media`)).json()).directory;
  });

  await step('the API needs a session', async () => {
    const stranger = await browser.newContext();
    const answer = await stranger.request.get(`${base}/api/v1/zones`);
    check(answer.status() === 401, `the API without a session answers 401 (${answer.status()})`);
    await stranger.close();
  });

  const op = await newPage();
  await step('an operator starts a zone from its row and the meter moves', async () => {
    await signIn(op, operator);
    check(await op.getByRole('link', {name: 'Accounts'}).count() === 0, 'an operator has no Accounts page');
    check(await op.getByRole('link', {name: 'Add zone'}).count() === 0, 'an operator cannot add zones');
    const row = op.locator('tr[data-zone-id="1"]');
    await row.waitFor();
    await row.getByRole('button', {name: 'Start'}).click();
    await row.getByText('Running (user)').waitFor();
    const meter = row.getByRole('meter');
    const values = new Set();
    for (let i = 0; i < 12; i++) {
      values.add(await meter.evaluate((element) => element.value));
      await op.waitForTimeout(150);
    }
    check(values.size >= 3, `the row's meter moves (${[...values].join(', ')})`);
    await shoot(op, 'zones-operator');
    check((await unnamedControls(op)).length === 0, 'the zones page names every control');
    await row.getByRole('button', {name: 'Stop'}).click();
    await row.getByText('Stopped').waitFor();
  });

  await step("an operator's admin call is refused", async () => {
    const answer = await op.context().request.post(`${base}/api/v1/zones`, {
      data: {name: 'Sneaky', address: '239.9.9.9:5000', flags: 1}, headers: {Origin: base}});
    check(answer.status() === 403, `an operator's POST /api/v1/zones answers 403 (${answer.status()})`);
    const list = await (await op.context().request.get(`${base}/api/v1/zones`)).json();
    check(!list.some((zone) => zone.name === 'Sneaky'), 'and no zone was added');
  });

  await step("another site's request with the operator's cookie changes nothing", async () => {
    const foreign = await op.context().request.post(`${base}/api/v1/zones/2/start`, {
      headers: {Origin: 'http://evil.test'}});
    check(foreign.status() === 403, `a request from another origin is refused (${foreign.status()})`);
    // A page of another site in the operator's browser tries a form post and a fetch.
    await op.route('http://evil.test/**', (route) => route.fulfill({contentType: 'text/html', body:
      `<form id="f" method="POST" action="${base}/api/v1/zones/2/start"></form>
       <script>fetch('${base}/api/v1/zones/2/start', {method: 'POST', credentials: 'include', mode: 'no-cors'})
         .catch(() => {}).then(() => document.getElementById('f').submit());</script>`}));
    await op.goto('http://evil.test/');
    await op.waitForTimeout(1500);
    const zone = await (await op.context().request.get(`${base}/api/v1/zones/2`)).json();
    check(zone.runState && zone.runState.running === false, 'zone 2 is still stopped');
    await op.goto(`${base}/#/zones`);
  });

  await step('the zone editor adds a zone', async () => {
    await page.goto(`${base}/#/zones`);
    await page.getByRole('link', {name: 'Add zone'}).click();
    await page.getByLabel('Zone Name').fill('Hall');
    await page.getByLabel('Multicast IP').fill('nowhere');
    await page.getByRole('button', {name: 'Save'}).click();
    const alert = page.getByRole('alert');
    await alert.getByText('is not IPv4-ADDRESS:PORT').first().waitFor();
    check(true, 'the editor shows the zone rules\' message');
    await page.getByLabel('Multicast IP').fill('239.1.2.3');
    await page.getByLabel('Port', {exact: true}).first().fill('5004');
    await page.getByLabel('Media file').selectOption({label: 'morning.wav'});
    await page.getByRole('button', {name: 'Add File'}).click();
    await page.getByLabel('Enable Scheduler').check();
    await page.getByLabel('Cycle Period').selectOption({label: 'Weekly'});
    await page.getByLabel('Mon', {exact: true}).check();
    await page.getByLabel('Wed', {exact: true}).check();
    await page.getByRole('button', {name: 'Add Time Event'}).click();
    await page.getByLabel('Time of event 1').fill('07:45');
    check((await unnamedControls(page)).length === 0, 'the editor names every control');
    await shoot(page, 'zone-editor');
    await page.getByRole('button', {name: 'Save'}).click();
    await page.locator('tr[data-zone-id]', {hasText: 'Hall'}).waitFor();
    const list = await (await adminApi.get(`${base}/api/v1/zones`)).json();
    const hall = list.find((zone) => zone.name === 'Hall');
    check(Boolean(hall) && hall.address === '239.1.2.3:5004', 'the new zone is stored with its address');
    check(Boolean(hall) && hall.eventRepeat === '1;3' && String(hall.events).includes('0;07:45') &&
      (hall.flags & 0x401) === 0x401, 'with its playlist source and weekly schedule');
    check(Boolean(hall) && hall.files === `${mediaFolder}/morning.wav`, `and the media file (${hall && hall.files})`);
    await shoot(page, 'zones');
  });

  // Zone 1 plays /srv/media/programme-1.mp3 and zone 3 rings /srv/media/bell.mp3, set outside the pages.
  await step('the editor picks media files, uploads beside the list, and keeps files from elsewhere', async () => {
    await page.goto(`${base}/#/zones/1`);
    const playlist = page.locator('ol.playlist li');
    await playlist.first().waitFor();
    check((await playlist.first().textContent()).includes('/srv/media/programme-1.mp3') &&
      (await playlist.first().textContent()).includes('outside the media folder: kept as it is'),
    `a playlist file from elsewhere is shown as kept (${await playlist.first().textContent()})`);
    check(await page.getByRole('textbox', {name: 'File', exact: true}).count() === 0, 'no server path is typed');
    const offered = await page.getByLabel('Media file').locator('option').allTextContents();
    check(offered.includes('morning.wav'), `the media files are offered (${offered})`);
    await page.getByLabel('Media file').selectOption({label: 'morning.wav'});
    await page.getByRole('button', {name: 'Add File'}).click();
    const [saved] = await Promise.all([page.waitForRequest((r) => r.method() === 'PUT'),
      page.getByRole('button', {name: 'Save'}).click()]);
    const files = saved.postDataJSON().files;
    check(JSON.stringify(files) === JSON.stringify(['/srv/media/programme-1.mp3', `${mediaFolder}/morning.wav`]),
      `the stored file is kept and the media file added (${JSON.stringify(files)})`);
    await page.locator('tr[data-zone-id="1"]').waitFor();
    const one = await (await adminApi.get(`${base}/api/v1/zones/1`)).json();
    check(one.files === `/srv/media/programme-1.mp3\n${mediaFolder}/morning.wav`, `zone 1 is stored so (${one.files})`);

    await page.goto(`${base}/#/zones/3`);
    const bell = page.getByLabel('Bell Ringing File');
    await bell.waitFor();
    const shown = await bell.locator('option:checked').textContent();
    check(shown.includes('/srv/media/bell.mp3') && shown.includes('outside the media folder'),
      `the bell file from elsewhere is shown as kept (${shown})`);
    check(await bell.evaluate((select) => select.tagName) === 'SELECT', 'the bell file is chosen from a list');
    const [kept] = await Promise.all([page.waitForRequest((r) => r.method() === 'PUT'),
      page.getByRole('button', {name: 'Save'}).click()]);
    check(kept.postDataJSON().soundPath === '/srv/media/bell.mp3', 'an unchanged bell file is sent as it was');
    await page.locator('tr[data-zone-id="3"]').waitFor();
    await page.goto(`${base}/#/zones/3`);
    await bell.waitFor();
    await page.getByLabel('Upload to the media folder').setInputFiles({name: 'ring.wav', mimeType: 'audio/wav',
      buffer: readFileSync(process.env.AUDIO_FILE)});
    await page.getByRole('button', {name: 'Upload', exact: true}).click();
    await bell.locator('option', {hasText: 'ring.wav'}).waitFor({state: 'attached'});
    check(await bell.inputValue() === `${mediaFolder}/ring.wav`, `the upload is chosen (${await bell.inputValue()})`);
    check((await unnamedControls(page)).length === 0, 'the media choices are named');
    await shoot(page, 'zone-editor-media');
    await page.getByRole('button', {name: 'Save'}).click();
    await page.locator('tr[data-zone-id="3"]').waitFor();
    const three = await (await adminApi.get(`${base}/api/v1/zones/3`)).json();
    check(three.soundPath === `${mediaFolder}/ring.wav`, `the uploaded bell file replaces the old (${three.soundPath})`);
  });

  await step('the zone editor sets a talk chime and an announcement, sending only what changed', async () => {
    const hallRow = page.locator('tr[data-zone-id]', {hasText: 'Hall'});
    await hallRow.getByRole('link', {name: /Edit/}).click();
    await page.getByLabel('Talk Chime').fill('Ding Dong.mp3');
    const [chimeSave] = await Promise.all([page.waitForRequest((r) => r.method() === 'PUT'),
      page.getByRole('button', {name: 'Save'}).click()]);
    const sent = chimeSave.postDataJSON();
    check(sent.talkChime === 'Ding Dong.mp3' && !('announceText' in sent) && !('announceVoice' in sent),
      `only the changed chime is sent (${Object.keys(sent).filter((k) => /Chime|announce/.test(k))})`);
    await hallRow.waitFor();
    await hallRow.getByRole('link', {name: /Edit/}).click();
    await page.getByLabel('Audio Source Type').selectOption({label: 'Announcement'});
    await page.getByRole('button', {name: 'Save'}).click();
    await page.getByRole('alert').getByText('an announcement zone needs a text to speak').waitFor();
    check(true, 'an announcement without a text is refused with the rule\'s message');
    await page.getByLabel('Announcement Text').fill('The library closes in ten minutes.');
    await page.getByLabel('Voice', {exact: true}).fill('en-gb');
    check((await unnamedControls(page)).length === 0, 'the announcement fields are named');
    await shoot(page, 'zone-editor-announcement');
    await page.getByRole('button', {name: 'Save'}).click();
    await hallRow.waitFor();
    const list = await (await adminApi.get(`${base}/api/v1/zones`)).json();
    const hall = list.find((zone) => zone.name === 'Hall');
    check(Boolean(hall) && hall.talkChime === 'Ding Dong.mp3' && (hall.flags & 0x200f) === 0x2000 &&
      hall.announceText === 'The library closes in ten minutes.' && hall.announceVoice === 'en-gb',
      `the zone is stored with its chime and announcement (${JSON.stringify(hall && [hall.flags, hall.talkChime,
        hall.announceText, hall.announceVoice])})`);
  });

  await step('the schedule shows the week', async () => {
    await page.getByRole('link', {name: 'Schedule'}).click();
    // The zones page has a Hall row too: look only inside the week's table, once it is there.
    const week = page.getByRole('table', {name: 'Schedule'});
    const row = week.getByRole('row', {name: /Hall/});
    const shown = await row.filter({hasText: '07:45 Start'}).waitFor({timeout: 10000}).then(() => true, () => false);
    check(shown, `the new zone's event is in the week (${await row.textContent({timeout: 1000}).catch(() => 'no row')})`);
    check((await unnamedControls(page)).length === 0, 'the schedule names every control');
    await shoot(page, 'schedule');
  });

  await step('media: a non-audio upload is refused, audio is taken', async () => {
    await page.getByRole('link', {name: 'Media'}).click();
    await page.getByLabel('Audio file').setInputFiles({name: 'notes.mp3', mimeType: 'audio/mpeg',
      buffer: Buffer.from('these are words, not sound\n'.repeat(20))});
    await page.getByRole('button', {name: 'Upload'}).click();
    const alert = page.getByRole('alert');
    await alert.getByText('was not stored').waitFor();
    check((await alert.textContent()).startsWith('"notes.mp3" was not stored'), 'the refusal names the file');
    await page.getByLabel('Audio file').setInputFiles(process.env.AUDIO_FILE);
    await page.getByRole('button', {name: 'Upload'}).click();
    await page.getByRole('row', {name: /tone\.wav/}).waitFor();
    check(await page.getByRole('row', {name: /notes\.mp3/}).count() === 0, 'only the audio file is listed');
    check((await unnamedControls(page)).length === 0, 'the media page names every control');
    await shoot(page, 'media');
  });

  await step('accounts', async () => {
    await page.getByRole('link', {name: 'Accounts'}).click();
    await page.getByRole('row', {name: /op/}).first().waitFor();
    await page.getByLabel('User name').fill('carol');
    await page.getByLabel('Password', {exact: true}).fill('carol password');
    await page.getByRole('button', {name: 'Add account'}).click();
    await page.getByRole('row', {name: /carol/}).waitFor();
    check(true, 'an admin adds an account');
    check((await unnamedControls(page)).length === 0, 'the accounts page names every control');
    await shoot(page, 'accounts');
  });

  await step('the log', async () => {
    await page.getByRole('link', {name: 'Log'}).click();
    const log = page.getByRole('log');
    await log.getByText('signed in from').first().waitFor();
    await op.locator('tr[data-zone-id="3"]').getByRole('button', {name: 'Start'}).click();
    await log.getByText('op started zone 3').waitFor({timeout: 5000});
    check(true, 'the log page follows new lines');
    const text = await log.textContent();
    check(!text.includes(admin.password) && !text.includes(operator.password), 'no password in the log');
    check((await unnamedControls(page)).length === 0, 'the log page names every control');
    await shoot(page, 'log');
  });

  await step('the own password page', async () => {
    await page.getByRole('link', {name: 'Change password'}).click();
    await page.getByLabel('Current password').waitFor();
    await shoot(page, 'password');
  });

  await step('Chinese', async () => {
    await page.getByRole('link', {name: 'Zones'}).click();
    await page.getByLabel('Language').selectOption('Chinese');
    await page.getByRole('link', {name: '分区', exact: true}).waitFor();
    await page.getByRole('button', {name: '开始'}).first().waitFor();
    check(await page.getByRole('columnheader', {name: '状态'}).count() === 1, 'the zone rows speak Chinese');
    await shoot(page, 'zones-chinese');
    await page.getByLabel('语言').selectOption('English');
    await page.getByRole('link', {name: 'Zones', exact: true}).waitFor();
  });

  await step("a phone's width", async () => {
    const phone = await newPage({viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true});
    await signIn(phone, operator);
    await phone.locator('tr[data-zone-id]').first().waitFor();
    const width = await phone.evaluate(() => document.documentElement.scrollWidth);
    check(width <= 392, `the zones page fits a phone (${width} px)`);
    const start = phone.locator('tr[data-zone-id="2"]').getByRole('button', {name: 'Start'});
    const box = await start.boundingBox();
    check(box && box.x >= 0 && box.x + box.width <= 390, 'the row buttons are on the screen');
    await shoot(phone, 'zones-phone');
    await phone.context().close();
  });

  await step('sign-out', async () => {
    await page.getByRole('button', {name: 'Sign out'}).click();
    await page.getByRole('button', {name: 'Sign in'}).waitFor();
    const answer = await page.context().request.get(`${base}/api/v1/zones`);
    check(answer.status() === 401, 'after signing out the cookie opens nothing');
    await shoot(page, 'signin');
  });
}

async function runServeZone() {
  const op = await newPage();
  await step('an operator starts a real zone from its row and its meter shows the level', async () => {
    await signIn(op, operator);
    const row = op.locator(`tr[data-zone-id="${process.env.ZONE_ID}"]`);
    await row.waitFor();
    await row.getByRole('button', {name: 'Start'}).click();
    await row.getByText('Running (user)').waitFor();
    let value = 0;
    for (let i = 0; i < 50 && value < 0.2; i++) {
      value = await row.getByRole('meter').evaluate((element) => element.value);
      await op.waitForTimeout(100);
    }
    check(value >= 0.2, `the row's meter shows the zone's level (${value})`);
    await shoot(op, 'zones-serve');
  });
  await step('the operator has a text spoken on the zone from its row', async () => {
    const row = op.locator(`tr[data-zone-id="${process.env.ZONE_ID}"]`);
    const name = (await row.getByRole('rowheader').textContent()).trim();
    await row.getByRole('button', {name: `Announce on ${name}`}).click();
    const dialog = op.getByRole('dialog', {name: 'Announce'});
    await dialog.waitFor();
    check(await dialog.getByRole('checkbox', {name}).isChecked(), 'the row\'s zone is chosen');
    const voice = dialog.getByLabel('Voice');
    await voice.locator('option[value="zh"]').waitFor({state: 'attached'});
    const voices = await voice.locator('option').evaluateAll((options) => options.map((option) => option.value));
    check(voices[0] === 'en' && voices[1] === 'zh', `English and Chinese come first (${voices.slice(0, 3)})`);
    check((await unnamedControls(op)).length === 0, 'every control of the dialog has a name');
    await dialog.getByRole('button', {name: 'Speak'}).click();
    check(await dialog.getByRole('alert').textContent() !== '', 'an empty text is refused in the dialog');
    await dialog.getByLabel('Text to speak').fill('The lobby closes in five minutes.');
    await shoot(op, 'announce-dialog');
    await dialog.getByRole('button', {name: 'Speak'}).click();
    await op.getByRole('status').getByText(/Announcing on 1 zones for [0-9.]+ s/).waitFor();
    check(await dialog.count() === 0, 'the dialog closes once the service speaks');
    await shoot(op, 'announce-serve');
  });
}
