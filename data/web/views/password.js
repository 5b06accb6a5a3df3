// Changing one's own password; the current one is asked for first. Other sessions of the account end.
import {api} from '../api.js';
import {field, h} from '../dom.js';
import {t} from '../i18n.js';

export function render(container, context) {
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const current = h('input', {type: 'password', autocomplete: 'current-password', required: true});
  const next = h('input', {type: 'password', autocomplete: 'new-password', required: true, minlength: '8'});
  const again = h('input', {type: 'password', autocomplete: 'new-password', required: true, minlength: '8'});
  container.append(h('h1', {}, t('Change password')), alert, h('form', {class: 'narrow', onsubmit: async (event) => {
    event.preventDefault();
    alert.hidden = true;
    if (next.value !== again.value) {
      alert.textContent = t('The two new passwords differ.');
      alert.hidden = false;
      return;
    }
    try {
      await api('PUT', '/api/v1/session/password', {currentPassword: current.value, newPassword: next.value});
      context.announce(t('Your password was changed.'));
      location.hash = '#/zones';
    } catch (error) {
      alert.textContent = t(error.message);
      alert.hidden = false;
    }
  }}, field(t('Current password'), current), field(t('New password'), next), field(t('New password again'), again),
  h('button', {type: 'submit'}, t('Change password'))));
}
