// "Announce": the service speaks a typed text on the chosen zones now, above what they play (the
// chime first if asked for); the programme comes back afterwards. A modal dialog over the zones page.
import {api} from '../api.js';
import {field, h} from '../dom.js';
import {currentLanguage, t} from '../i18n.js';

const maxCharacters = 2000;  // what the service speaks at once
// Shown first; the other installed voices follow.
const firstVoices = ['en', 'zh'];

// A voice's language tag with its name in the page's language ("Chinese (zh)").
function voiceLabel(tag) {
  try {
    const names = new Intl.DisplayNames([currentLanguage() === 'Chinese' ? 'zh-CN' : 'en'], {type: 'language'});
    const name = names.of(tag);
    return name && name !== tag ? `${name} (${tag})` : tag;
  } catch {
    return tag;
  }
}

async function voiceOptions(select) {
  let voices = [];
  try {
    voices = (await api('GET', '/api/v1/voices')).voices || [];
  } catch {
    voices = [];
  }
  const ordered = [...firstVoices.filter((tag) => voices.includes(tag)),
    ...voices.filter((tag) => !firstVoices.includes(tag))];
  const preferred = currentLanguage() === 'Chinese' && ordered.includes('zh') ? 'zh' : 'en';
  select.replaceChildren(...(ordered.length ? ordered : firstVoices).map((tag) =>
    h('option', {value: tag, selected: tag === preferred}, voiceLabel(tag))));
}

// Opens the dialog. zones: [{id, name}] of every zone; chosenIds: those ticked at first.
export function openAnnounce(context, zones, chosenIds) {
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const boxes = zones.map((zone) => h('input', {type: 'checkbox', value: zone.id, checked: chosenIds.includes(zone.id)}));
  const zoneList = h('fieldset', {class: 'zone-choice'}, h('legend', {}, t('Zones')),
    zones.map((zone, index) => h('label', {}, boxes[index], ` ${zone.name || `#${zone.id}`}`)));
  const text = h('textarea', {rows: '4', maxlength: String(maxCharacters), 'aria-required': 'true'});
  const voice = h('select', {});
  const chime = h('select', {},
    h('option', {value: 'none'}, t('No chime')),
    h('option', {value: 'own'}, t('Each zone\'s own chime')));
  const takeOver = context.isAdmin ? h('input', {type: 'checkbox'}) : null;
  const speak = h('button', {type: 'submit'}, t('Speak'));
  const dialog = h('dialog', {class: 'announce', 'aria-labelledby': 'announce-title'});

  function close() {
    dialog.close();
    dialog.remove();
  }

  async function submit(event) {
    event.preventDefault();
    alert.hidden = true;
    const ids = boxes.filter((box) => box.checked).map((box) => Number(box.value));
    const missing = !ids.length ? 'Choose at least one zone.' : !text.value.trim() ? 'The text to speak is empty.' : '';
    if (missing) {
      alert.textContent = t(missing);
      alert.hidden = false;
      return;
    }
    const body = {zones: ids, text: text.value, voice: voice.value, chime: chime.value === 'own'};
    if (takeOver && takeOver.checked) body.takeOver = true;
    speak.disabled = true;
    try {
      const answer = await api('POST', '/api/v1/announce', body);
      context.announce(t('Announcing on %1 zones for %2 s.', answer.zones.length,
        Math.round(answer.durationMs / 100) / 10));
      close();
    } catch (error) {
      const holder = error.status === 409 && error.body.holder ? ` (${error.body.holder})` : '';
      alert.textContent = t(error.message) + holder;
      alert.hidden = false;
    } finally {
      speak.disabled = false;
    }
  }

  dialog.append(h('form', {onsubmit: submit},
    h('h2', {id: 'announce-title'}, t('Announce')), alert, zoneList,
    field(t('Text to speak'), text), field(t('Voice'), voice), field(t('Chime'), chime),
    takeOver ? h('label', {}, takeOver, ` ${t('Take over zones that are live')}`) : null,
    h('div', {class: 'buttons'}, speak,
      h('button', {type: 'button', class: 'secondary', onclick: close}, t('Cancel')))));
  dialog.addEventListener('cancel', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
  voiceOptions(voice);
  text.focus();
  return dialog;
}
