// The sign-in page. A failure says only that the two did not match, never which one was wrong.
import {api} from '../api.js';
import {field, h} from '../dom.js';
import {languageSelect, t} from '../i18n.js';

export function renderSignIn(root, session, languages, onSignedIn) {
  const name = h('input', {id: 'signin-name', name: 'username', autocomplete: 'username', required: true,
    autocapitalize: 'none', spellcheck: 'false'});
  const password = h('input', {id: 'signin-password', name: 'password', type: 'password',
    autocomplete: 'current-password', required: true});
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const button = h('button', {type: 'submit'}, t('Sign in'));
  const form = h('form', {class: 'signin-form', novalidate: true,
    onsubmit: async (event) => {
      event.preventDefault();
      alert.hidden = true;
      button.disabled = true;
      try {
        const signedIn = await api('POST', '/api/v1/session', {name: name.value, password: password.value});
        onSignedIn({signedIn: true, account: signedIn.account, role: signedIn.role,
          mustChangePassword: signedIn.mustChangePassword === true});
      } catch (error) {
        password.value = '';
        alert.textContent = error.status === 429
          ? t('Too many failed sign-ins. Try again in %1 s.', error.body.retryAfter || 1)
          : error.status === 401 ? t('The user name or password is not right.') : t(error.message);
        alert.hidden = false;
        password.focus();
      } finally {
        button.disabled = false;
      }
    }},
  field(t('User name'), name), field(t('Password'), password), alert, button);

  const parts = [h('h1', {}, t('Quorva Audio Manager')), h('h2', {}, t('Sign in')), form];
  if (!session.accountsExist) {
    parts.push(h('div', {class: 'notice', role: 'note'},
      h('p', {}, t('There is no account yet. Make the first one on the server with this command:')),
      h('pre', {}, h('code', {}, session.firstAccountCommand || 'quorvactl user add NAME --role admin'))));
  }
  parts.push(h('div', {class: 'signin-language'}, languageSelect(languages, () => renderSignIn(root, session, languages, onSignedIn), h)));
  root.className = 'signin-page';
  root.replaceChildren(h('main', {class: 'signin'}, parts));
  name.focus();
}
