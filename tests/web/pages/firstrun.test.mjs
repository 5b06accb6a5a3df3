// The first sign-in of a server set up by "bash scripts/setup.sh run" without a display: the account
// it printed signs in, the page asks for a new password before anything else, and then shows the zones.
//   BASE_URL     the service's address as the setup printed it
//   ACCOUNT, PASSWORD  the account and one-time password it printed
//   NEW_PASSWORD the password to choose
//   SCREENSHOTS  folder for the screenshots
import {join} from 'node:path';
import {chromium} from 'playwright-core';
import {quietChromiumArgs} from './browser.mjs';

const base = process.env.BASE_URL.replace(/\/$/, '');
const failures = [];

function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
  if (!condition) failures.push(what);
}

const browser = await chromium.launch({executablePath: '/usr/bin/chromium', headless: true, args: quietChromiumArgs});
try {
  const context = await browser.newContext({viewport: {width: 1280, height: 800}});
  const page = await context.newPage();
  page.on('pageerror', (error) => check(false, `no script error: ${error.message}`));
  await page.goto(`${base}/`);
  await page.getByLabel('User name').fill(process.env.ACCOUNT);
  await page.getByLabel('Password', {exact: true}).fill(process.env.PASSWORD);
  await page.getByRole('button', {name: 'Sign in'}).click();

  const heading = page.getByRole('heading', {name: 'Choose a new password'});
  await heading.waitFor({timeout: 15000});
  check(await heading.isVisible(), 'the first sign-in asks for a new password');
  check(await page.getByRole('navigation').count() === 0, 'no page of the service is offered before it');
  const zonesApi = await context.request.get(`${base}/api/v1/zones`);
  check(zonesApi.status() === 403, `the API refuses the zones until then (status ${zonesApi.status()})`);
  await page.screenshot({path: join(process.env.SCREENSHOTS, 'web-first-password.png'), fullPage: true});

  // The one it was given is not taken as the new one.
  await page.getByLabel('Current password').fill(process.env.PASSWORD);
  await page.getByLabel('New password', {exact: true}).fill(process.env.PASSWORD);
  await page.getByLabel('New password again').fill(process.env.PASSWORD);
  await page.getByRole('button', {name: 'Save password'}).click();
  const alert = page.getByRole('alert');
  await alert.filter({hasText: 'other than'}).waitFor({timeout: 10000});
  check(await alert.filter({hasText: 'other than'}).isVisible(), 'the given password is refused as the new one');

  await page.getByLabel('New password', {exact: true}).fill(process.env.NEW_PASSWORD);
  await page.getByLabel('New password again').fill(process.env.NEW_PASSWORD);
  await page.getByRole('button', {name: 'Save password'}).click();
  await page.getByRole('navigation').waitFor({timeout: 15000});
  await page.getByRole('heading', {name: 'Zones'}).waitFor({timeout: 15000});
  check(await page.getByRole('heading', {name: 'Zones'}).isVisible(), 'then the zones page is shown');
  const after = await context.request.get(`${base}/api/v1/zones`);
  check(after.status() === 200, `and the API answers (status ${after.status()})`);
  await page.screenshot({path: join(process.env.SCREENSHOTS, 'web-first-zones.png'), fullPage: true});
} catch (error) {
  check(false, error.message.split('\n')[0]);
} finally {
  await browser.close();
}
console.log(failures.length ? `${failures.length} checks failed` : 'all checks held');
process.exit(failures.length ? 1 : 0);
