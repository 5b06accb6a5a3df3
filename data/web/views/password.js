// Changing one's own password; the current one is asked for first. Other sessions of the account end.
// An account whose first password someone else chose sees only this, as its own page, until it is done.
import {api} from '../api.js';
import {field, h} from '../dom.js';
import {t} from '../i18n.js';

// The form with its alert; onChanged runs once the service took the new password.
function passwordForm(submitLabel, onChanged) {
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const current = h('input', {type: 'password', autocomplete: 'current-password', required: true});
  const next = h('input', {type: 'password', autocomplete: 'new-password', required: true, minlength: '8'});
  const again = h('input', {type: 'password', autocomplete: 'new-password', required: true, minlength: '8'});
  const form = h('form', {class: 'narrow', onsubmit: async (event) => {
    event.preventDefault();
    alert.hidden = true;
    if (next.value !== again.value) {
      alert.textContent = t('The two new passwords differ.');
      alert.hidden = false;
      return;
    }
    try {
      await api('PUT', '/api/v1/session/password', {currentPassword: current.value, newPassword: next.value});
      onChanged();
    } catch (error) {
      alert.textContent = t(error.message);
      alert.hidden = false;
    }
  }}, field(t('Current password'), current), field(t('New password'), next), field(t('New password again'), again),
  h('button', {type: 'submit'}, t(submitLabel)));
  return {alert, form, current};
}

export function render(container, context) {
  const {alert, form} = passwordForm('Change password', () => {
    context.announce(t('Your password was changed.'));
    location.hash = '#/zones';
  });
  container.append(h('h1', {}, t('Change password')), alert, form);
}

// The first sign-in of an account made with a one-time password: a new one before anything else.
export function renderFirstPassword(root, session, onChanged, onSignOut) {
  const {alert, form, current} = passwordForm('Save password', onChanged);
  root.className = 'signin-page';
  root.replaceChildren(h('main', {class: 'signin'},
    h('h1', {}, t('Quorva Audio Manager')),
    h('h2', {}, t('Choose a new password')),
    h('p', {}, t('The password of %1 was made for the first sign-in. Choose your own to go on.', session.account)),
    alert, form,
    h('button', {type: 'button', class: 'secondary', onclick: onSignOut}, t('Sign out'))));
  current.focus();
}
