// The accounts (admin): who may sign in, with which role. The last admin stays.
import {api} from '../api.js';
import {field, h} from '../dom.js';
import {t} from '../i18n.js';

export function render(container, context) {
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const list = h('tbody');
  const showError = (message) => { alert.textContent = message; alert.hidden = !message; };
  const roleSelect = (value, label) => h('select', {'aria-label': label},
    h('option', {value: 'operator', selected: value === 'operator'}, t('operator')),
    h('option', {value: 'admin', selected: value === 'admin'}, t('admin')));

  const name = h('input', {autocomplete: 'off', required: true});
  const role = roleSelect('operator', t('Role'));
  role.removeAttribute('aria-label');
  const password = h('input', {type: 'password', autocomplete: 'new-password', required: true, minlength: '8'});
  container.append(h('h1', {}, t('Accounts')), alert,
    h('div', {class: 'table-wrap'}, h('table', {class: 'accounts'},
      h('thead', {}, h('tr', {}, [t('User name'), t('Role'), t('New password'), h('span', {class: 'visually-hidden'}, t('Actions'))]
        .map((heading) => h('th', {scope: 'col'}, heading)))), list)),
    h('h2', {}, t('Add account')),
    h('form', {class: 'inline', onsubmit: async (event) => {
      event.preventDefault();
      showError('');
      try {
        await api('POST', '/api/v1/accounts', {name: name.value.trim(), role: role.value, password: password.value});
        context.announce(t('Account %1 added', name.value.trim()));
        name.value = '';
        password.value = '';
        load();
      } catch (error) {
        showError(t(error.message));
      }
    }}, field(t('User name'), name), field(t('Role'), role), field(t('Password'), password),
    h('button', {type: 'submit'}, t('Add account'))));

  async function change(account, body, done) {
    showError('');
    try {
      await api('PUT', `/api/v1/accounts/${encodeURIComponent(account)}`, body);
      context.announce(t(done, account));
      load();
    } catch (error) {
      showError(t(error.message));
      load();
    }
  }

  async function load() {
    try {
      const accounts = await api('GET', '/api/v1/accounts');
      list.replaceChildren(...accounts.map((account) => {
        const newPassword = h('input', {type: 'password', autocomplete: 'new-password', minlength: '8',
          'aria-label': t('New password for %1', account.name)});
        return h('tr', {},
          h('th', {scope: 'row', 'data-label': t('User name')}, account.name,
            account.name === context.session.account ? h('small', {}, ` (${t('you')})`) : null),
          h('td', {'data-label': t('Role')}, (() => {
            const select = roleSelect(account.role, t('Role of %1', account.name));
            select.addEventListener('change', () => change(account.name, {role: select.value}, 'Role of %1 changed'));
            return select;
          })()),
          h('td', {'data-label': t('New password')}, h('div', {class: 'inline'}, newPassword,
            h('button', {type: 'button', class: 'secondary', 'aria-label': t('Set the password of %1', account.name),
              onclick: () => change(account.name, {password: newPassword.value}, 'Password of %1 changed')}, t('Set')))),
          h('td', {class: 'actions'}, h('button', {type: 'button', class: 'danger', 'aria-label': t('Delete %1', account.name),
            onclick: async () => {
              if (!window.confirm(t('Delete the account %1?', account.name))) return;
              try {
                await api('DELETE', `/api/v1/accounts/${encodeURIComponent(account.name)}`);
                context.announce(t('Account %1 deleted', account.name));
                load();
              } catch (error) {
                showError(t(error.message));
              }
            }}, t('Delete'))));
      }));
    } catch (error) {
      showError(t(error.message));
    }
  }
  load();
}
