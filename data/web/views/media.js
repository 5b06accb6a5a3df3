// The media folder (admin): audio files for playlists and bells. An upload that FFmpeg cannot read
// as audio is refused with the reason; a file a zone uses cannot be deleted.
import {api} from '../api.js';
import {field, formatBytes, h} from '../dom.js';
import {t} from '../i18n.js';

export function render(container, context) {
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const list = h('tbody');
  const file = h('input', {type: 'file', accept: 'audio/*,.mp3,.wav,.ogg,.opus,.flac,.m4a,.aac'});
  const upload = h('button', {type: 'submit'}, t('Upload'));
  const folder = h('p', {class: 'hint'});
  const showError = (message) => { alert.textContent = message; alert.hidden = !message; };

  container.append(h('h1', {}, t('Media')), folder, alert,
    h('form', {class: 'inline upload', onsubmit: async (event) => {
      event.preventDefault();
      if (!file.files.length) return;
      const chosen = file.files[0];
      upload.disabled = true;
      showError('');
      try {
        await api('POST', `/api/v1/media?name=${encodeURIComponent(chosen.name)}`, chosen);
        context.announce(t('%1 uploaded', chosen.name));
        file.value = '';
        load();
      } catch (error) {
        showError(t(error.message));
      } finally {
        upload.disabled = false;
      }
    }}, field(t('Audio file'), file), upload),
    h('div', {class: 'table-wrap'}, h('table', {class: 'media'},
      h('thead', {}, h('tr', {}, [t('File Name'), t('Size'), t('In use'), h('span', {class: 'visually-hidden'}, t('Actions'))]
        .map((heading) => h('th', {scope: 'col'}, heading)))), list)));

  async function remove(entry) {
    if (!window.confirm(t('Delete %1?', entry.name))) return;
    try {
      await api('DELETE', `/api/v1/media/${encodeURIComponent(entry.name)}`);
      context.announce(t('%1 deleted', entry.name));
      load();
    } catch (error) {
      showError(t(error.message));
    }
  }

  async function load() {
    try {
      const media = await api('GET', '/api/v1/media');
      folder.textContent = t('Folder: %1', media.directory);
      list.replaceChildren(...media.files.map((entry) => h('tr', {},
        h('th', {scope: 'row', 'data-label': t('File Name')}, entry.name),
        h('td', {'data-label': t('Size')}, formatBytes(entry.size)),
        h('td', {'data-label': t('In use')}, entry.inUse ? t('yes') : t('no')),
        h('td', {class: 'actions'}, h('button', {type: 'button', class: 'danger', disabled: entry.inUse,
          'aria-label': t('Delete %1', entry.name), onclick: () => remove(entry)}, t('Delete'))))));
      if (!media.files.length) list.append(h('tr', {}, h('td', {colspan: '4', class: 'empty'}, t('No media files yet.'))));
    } catch (error) {
      showError(t(error.message));
    }
  }
  load();
}
