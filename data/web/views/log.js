// The service's log (admin): the last lines, then new lines as the service writes them.
import {api} from '../api.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';

const maxLines = 2000;

export function render(container, context) {
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const view = h('ol', {class: 'log', role: 'log', 'aria-label': t('Log'), tabindex: '0'});
  const follow = h('input', {type: 'checkbox', id: 'log-follow', checked: true});
  const file = h('p', {class: 'hint'});
  container.append(h('div', {class: 'toolbar'}, h('h1', {}, t('Log')),
    h('label', {for: 'log-follow', class: 'check'}, follow, t('Follow'))), file, alert, view);

  const append = (lines) => {
    const atEnd = view.scrollTop + view.clientHeight >= view.scrollHeight - 4;
    view.append(...lines.map((line) => h('li', {}, line)));
    while (view.children.length > maxLines) view.firstChild.remove();
    if (atEnd) view.scrollTop = view.scrollHeight;
  };
  let end = -1;  // where the lines shown end in the file: following goes on from there
  const followLog = () => context.follow('log', () => (end >= 0 ? {follow: 'log', from: end} : {follow: 'log'}));
  const unsubscribe = context.subscribe((message) => {
    if (message.type !== 'log' || !follow.checked) return;
    append(message.lines || []);
    if (typeof message.end === 'number') end = message.end;
  });
  follow.addEventListener('change', () => (follow.checked ? followLog() : context.unfollow('log')));

  api('GET', '/api/v1/log?lines=500').then((answer) => {
    file.textContent = answer.file ? t('File: %1', answer.file) : t('The service writes no log file.');
    append(answer.lines || []);
    view.scrollTop = view.scrollHeight;
    end = answer.size;
    followLog();
  }).catch((error) => { alert.textContent = t(error.message); alert.hidden = false; });

  return () => {
    unsubscribe();
    context.unfollow('log');
  };
}
