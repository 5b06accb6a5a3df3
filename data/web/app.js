// The web interface of the zone service: sign-in, then the shell with its pages, chosen by the
// address's #fragment. Each page is a module in views/ with render(container, context).
import {api, whenSignedOut} from './api.js';
import {h} from './dom.js';
import {connectEvents} from './events.js';
import {languages, languageSelect, loadLanguage, preferredLanguage, t} from './i18n.js';
import {renderSignIn} from './views/signin.js';
import * as zones from './views/zones.js';
import * as editor from './views/editor.js';
import * as schedule from './views/schedule.js';
import * as media from './views/media.js';
import * as accounts from './views/accounts.js';
import * as log from './views/log.js';
import * as password from './views/password.js';
import {renderFirstPassword} from './views/password.js';

const root = document.getElementById('app');
const state = {session: null, languages: [], events: null, listeners: new Set(), cleanup: null};

// Pages: [hash, module, title, admin only, shown in the navigation].
const pages = [
  ['zones', zones, 'Zones', false, true],
  ['schedule', schedule, 'Schedule', false, true],
  ['media', media, 'Media', true, true],
  ['accounts', accounts, 'Accounts', true, true],
  ['log', log, 'Log', true, true],
  ['password', password, 'Change password', false, false],
];

function isAdmin() {
  return state.session && state.session.role === 'admin';
}

// Every page gets this: who is signed in, the push channel, and a way to say things.
function context() {
  return {
    session: state.session,
    isAdmin: isAdmin(),
    subscribe(listener) {
      state.listeners.add(listener);
      return () => state.listeners.delete(listener);
    },
    follow: (name, request) => state.events && state.events.follow(name, request),
    unfollow: (name) => state.events && state.events.unfollow(name),
    announce,
  };
}

// A short message for everyone, screen readers included; it goes after a few seconds.
let announceTimer = null;
function announce(text) {
  const status = document.getElementById('status');
  if (!status) return;
  status.textContent = text;
  clearTimeout(announceTimer);
  announceTimer = setTimeout(() => { status.textContent = ''; }, 5000);
}

function route() {
  const parts = location.hash.replace(/^#\/?/, '').split('/');
  if (parts[0] === 'zones' && parts[1]) return {page: ['zone', editor, 'Zone', true, false], id: parts[1]};
  const page = pages.find(([name]) => name === parts[0]) || pages[0];
  return {page, id: null};
}

function showPage() {
  if (!state.session) return;
  if (state.cleanup) state.cleanup();
  state.cleanup = null;
  const {page, id} = route();
  const [name, module, title, adminOnly] = page;
  const main = document.getElementById('view');
  main.replaceChildren();
  for (const link of document.querySelectorAll('nav a')) {
    if (link.dataset.page === (name === 'zone' ? 'zones' : name)) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  document.title = `${t(title)} - ${t('Quorva Audio Manager')}`;
  if (adminOnly && !isAdmin()) {
    main.append(h('p', {role: 'alert'}, t('This page needs the admin role.')));
    return;
  }
  state.cleanup = module.render(main, context(), id) || null;
}

function showShell() {
  const nav = h('nav', {'aria-label': t('Pages')},
    h('ul', {}, pages.filter(([, , , adminOnly, shown]) => shown && (!adminOnly || isAdmin()))
      .map(([name, , title]) => h('li', {}, h('a', {href: `#/${name}`, 'data-page': name}, t(title))))));
  const header = h('header', {class: 'top'},
    h('div', {class: 'brand'}, h('img', {src: 'icon.svg', alt: ''}), h('span', {}, t('Quorva Audio Manager'))),
    nav,
    h('div', {class: 'who'},
      h('span', {class: 'account'}, `${state.session.account} (${t(state.session.role === 'admin' ? 'admin' : 'operator')})`),
      h('a', {href: '#/password'}, t('Change password')),
      languageSelect(state.languages, () => showShell(), h),
      h('button', {type: 'button', class: 'secondary', onclick: signOut}, t('Sign out'))));
  root.className = '';
  root.replaceChildren(header, h('main', {id: 'view', tabindex: '-1'}),
    h('div', {id: 'status', role: 'status', 'aria-live': 'polite', class: 'status'}));
  showPage();
}

async function signOut() {
  try {
    await api('DELETE', '/api/v1/session');
  } catch {
    // signed out already
  }
  signedOut();
}

function signedOut() {
  if (state.events) state.events.close();
  state.events = null;
  if (state.cleanup) state.cleanup();
  state.cleanup = null;
  state.session = null;
  start();
}

async function start() {
  const session = await api('GET', '/api/v1/session').catch(() => ({signedIn: false, accountsExist: true}));
  if (!session.signedIn) {
    renderSignIn(root, session, state.languages, (signedIn) => {
      state.session = signedIn;
      enter();
    });
    return;
  }
  state.session = session;
  enter();
}

// The shell, or first the new password an account made with a one-time password must choose.
function enter() {
  if (!state.session.mustChangePassword) {
    openShell();
    return;
  }
  renderFirstPassword(root, state.session, () => {
    state.session.mustChangePassword = false;
    location.hash = '#/zones';
    openShell();
  }, signOut);
}

function openShell() {
  state.events = connectEvents((message) => {
    for (const listener of state.listeners) listener(message);
  }, signedOut);
  showShell();
}

window.addEventListener('hashchange', showPage);
whenSignedOut(signedOut);
(async () => {
  state.languages = await languages();
  await loadLanguage(preferredLanguage(state.languages));
  await start();
})();
