// What the page scripts (tests and benchmarks) share: chromium's switches for a quiet headless run
// and signing in through the page as a person does.

// Headless, no sandbox (root in a namespace), nothing fetched or synced on its own.
export const quietChromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Signs account ({name, password}) in on the page at base and waits for the navigation.
export async function signIn(page, base, account) {
  await page.goto(`${base}/`);
  await page.getByLabel('User name').fill(account.name);
  await page.getByLabel('Password').fill(account.password);
  await page.getByRole('button', {name: 'Sign in'}).click();
  await page.getByRole('navigation').waitFor();
}
