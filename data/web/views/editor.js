// The zone editor (admin): every field of the window's editor — the talk chime, the five sources, the
// schedule with its events and the SIP trunk account. The service checks it with the same rules as
// "quorvactl zone add" and answers with the same messages. Playlist and bell files are chosen from
// the media folder (with an upload beside the list); files a zone got elsewhere (the window,
// quorvactl) are shown as they are and kept until replaced, since the service takes no other path.
import {api} from '../api.js';
import {field, h} from '../dom.js';
import {t} from '../i18n.js';
import {Flag, codecs, eventLines, repeatDays, repeatNames, sourceFlags, weekdays} from './zonetext.js';

const newZone = {
  name: '', address: '239.255.0.0:6000', codec: 14, flags: Flag.files, files: '', filesLoops: 0,
  deviceId: '', deviceName: '', deviceType: 0, streamUrl: '', soundPath: '', soundLoopType: 0, soundDuration: 0,
  soundLoops: 1, eventRepeatType: 1, eventRepeat: '', eventTime: '', events: '', sipServer: '', sipPort: '5060',
  sipAccount: '', sipAuthId: '', sipName: '', sipExpire: '3600', sipProxyEnable: 0, sipProxyServer: '',
  sipProxyPort: '5060', talkChime: '', announceText: '', announceVoice: '',
};
// Voices every installation has; the service takes any installed one.
const commonVoices = ['en', 'en-us', 'en-gb', 'zh', 'cmn', 'yue', 'de', 'fr', 'es'];

// Suggestions for the voice field: the service's installed voices once they arrive, the common ones
// until then (or when the list cannot be read: the service checks the voice on saving anyway).
function voiceList() {
  const options = (voices) => voices.map((voice) => h('option', {value: voice}));
  const list = h('datalist', {id: 'voices'}, options(commonVoices));
  api('GET', '/api/v1/voices').then((answer) => {
    if (Array.isArray(answer.voices) && answer.voices.length) list.replaceChildren(...options(answer.voices));
  }).catch(() => {});
  return list;
}

function lines(value) {
  return (Array.isArray(value) ? value : String(value || '').split('\n')).filter((line) => line.trim());
}

export function render(container, context, id) {
  const isNew = id === 'new';
  const alert = h('div', {role: 'alert', class: 'error', hidden: true});
  container.append(h('h1', {}, isNew ? t('Add zone') : t('Edit zone')), alert);
  // The rules' reasons one by one when there are several, else the message.
  const showProblems = (message, problems = []) => {
    alert.replaceChildren(problems.length ? h('p', {}, t('The zone was not stored:')) : h('p', {}, message),
      problems.length ? h('ul', {}, problems.map((problem) => h('li', {}, problem))) : null);
    alert.hidden = !message;
  };
  Promise.all([
    isNew ? Promise.resolve({...newZone}) : api('GET', `/api/v1/zones/${encodeURIComponent(id)}`),
    api('GET', '/api/v1/media').catch(() => ({files: []})),
  ]).then(([zone, media]) => container.append(form(zone, media.files || [], isNew, context, showProblems)))
    .catch((error) => showProblems(t(error.message)));
}

function form(zone, mediaFiles, isNew, context, showProblems) {
  const [ip, port] = String(zone.address || '').split(':');
  const input = (value, props = {}) => h('input', {value: value ?? '', ...props});
  const number = (value, props = {}) => input(String(value ?? 0), {type: 'number', step: '1', ...props});
  const select = (value, options) => h('select', {}, options.map(([optionValue, label]) =>
    h('option', {value: optionValue, selected: String(optionValue) === String(value)}, label)));
  const checkbox = (checked) => h('input', {type: 'checkbox', checked});

  const c = {
    name: input(zone.name, {required: true, maxlength: '128'}),
    ip: input(ip, {inputmode: 'decimal', placeholder: '239.255.0.0'}),
    port: number(port || 6000, {min: '2', max: '65534'}),
    codec: select(zone.codec, codecs.map(([value, label]) => [value, label])),
    source: select(sourceFlags.find(([flag]) => zone.flags & flag)?.[0] ?? 0,
      [...sourceFlags.map(([flag, label]) => [flag, t(label)]), [0, t('None (SIP calls only)')]]),
    filesLoops: number(zone.filesLoops, {min: '-1'}),
    deviceId: input(zone.deviceId), deviceName: input(zone.deviceName),
    deviceType: select(zone.deviceType, [[0, t('Capture device')], [1, t('Playback device (loopback)')]]),
    streamUrl: input(zone.streamUrl, {type: 'url', placeholder: 'https://'}),
    soundPath: h('select'),
    soundLoopType: select(zone.soundLoopType, [[0, t('Once only')], [1, t('Seconds')], [2, t('Times')]]),
    soundDuration: number(zone.soundDuration, {min: '0'}),
    soundLoops: number(zone.soundLoops, {min: '0'}),
    scheduler: checkbox(zone.flags & Flag.scheduler),
    repeat: select(zone.eventRepeatType, repeatNames.map((name, index) => [index, t(name)])),
    date: input(String(zone.eventTime || '').slice(0, 10), {type: 'date'}),
    monthDays: input(zone.eventRepeatType === 3 ? zone.eventRepeat : '', {placeholder: '1;15'}),
    sipTrunk: checkbox(zone.flags & Flag.sipTrunk),
    sipServer: input(zone.sipServer), sipPort: input(zone.sipPort), sipAccount: input(zone.sipAccount),
    sipAuthId: input(zone.sipAuthId),
    sipPassword: input('', {type: 'password', autocomplete: 'new-password',
      placeholder: isNew ? '' : t('unchanged')}),
    sipName: input(zone.sipName), sipExpire: input(zone.sipExpire),
    sipProxyEnable: select(zone.sipProxyEnable, [[0, t('Disable')], [1, t('Enable')]]),
    sipProxyServer: input(zone.sipProxyServer), sipProxyPort: input(zone.sipProxyPort),
    talkChime: input(zone.talkChime, {placeholder: t('None')}),
    announceText: h('textarea', {rows: '4'}, zone.announceText || ''),
    announceVoice: input(zone.announceVoice, {list: 'voices', placeholder: 'en'}),
  };

  // The media folder's files, read again after an upload; every list of them is drawn from here.
  let media = mediaFiles;
  const inFolder = (path) => media.some((file) => file.path === path);
  const outsideNote = () => h('small', {class: 'hint'}, t('outside the media folder: kept as it is'));
  const mediaOptions = () => media.map((file) => h('option', {value: file.path}, file.name));
  const storedSound = String(zone.soundPath || '');
  const drawSoundChoice = (chosen) => {
    const keep = storedSound && !inFolder(storedSound)
      ? [h('option', {value: storedSound}, t('%1 (outside the media folder, kept)', storedSound))] : [];
    c.soundPath.replaceChildren(...keep, h('option', {value: ''}, t('None')), ...mediaOptions());
    c.soundPath.value = chosen;
  };
  drawSoundChoice(storedSound);
  const addFile = h('select');
  const drawAddChoice = (chosen) => {
    addFile.replaceChildren(...mediaOptions());
    if (chosen) addFile.value = chosen;
  };
  drawAddChoice('');
  // An upload into the media folder, chosen at once in the list beside it.
  const uploader = (choose) => {
    const file = h('input', {type: 'file', accept: 'audio/*,.mp3,.wav,.ogg,.opus,.flac,.m4a,.aac'});
    const button = h('button', {type: 'button', class: 'secondary', onclick: async () => {
      if (!file.files.length) return;
      const chosen = file.files[0];
      button.disabled = true;
      try {
        const stored = await api('POST', `/api/v1/media?name=${encodeURIComponent(chosen.name)}`, chosen);
        media = (await api('GET', '/api/v1/media')).files || media;
        drawSoundChoice(c.soundPath.value);
        drawAddChoice(addFile.value);
        choose(stored.path);
        file.value = '';
        context.announce(t('%1 uploaded', chosen.name));
      } catch (error) {
        showProblems(t(error.message));
      } finally {
        button.disabled = false;
      }
    }}, t('Upload'));
    return h('div', {class: 'inline'}, field(t('Upload to the media folder'), file), button);
  };

  // Playlist: an ordered list of files of the media folder (and those it had from elsewhere).
  const playlist = lines(zone.files);
  const playlistView = h('ol', {class: 'playlist'});
  const drawPlaylist = () => playlistView.replaceChildren(...playlist.map((path, index) => h('li', {},
    h('span', {}, path), inFolder(path) ? null : outsideNote(),
    h('button', {type: 'button', class: 'secondary small', 'aria-label': t('Move %1 up', path), disabled: index === 0,
      onclick: () => { playlist.splice(index - 1, 0, playlist.splice(index, 1)[0]); drawPlaylist(); }}, '↑'),
    h('button', {type: 'button', class: 'secondary small', 'aria-label': t('Remove %1', path),
      onclick: () => { playlist.splice(index, 1); drawPlaylist(); }}, '×'))));
  drawPlaylist();

  // Weekdays of a weekly schedule.
  const days = repeatDays(zone);
  const weekBoxes = weekdays.map((day, index) => h('input', {type: 'checkbox', id: `weekday-${index + 1}`,
    checked: zone.eventRepeatType === 2 && days.includes(index + 1)}));

  // Events: start or stop at a time of day.
  const events = eventLines(zone);
  const eventsView = h('tbody');
  const drawEvents = () => eventsView.replaceChildren(...events.map((event, index) => h('tr', {},
    h('td', {}, h('select', {'aria-label': t('Action of event %1', index + 1),
      onchange: (e) => { event.start = e.target.value === '0'; }},
    h('option', {value: '0', selected: event.start}, t('Start')),
    h('option', {value: '1', selected: !event.start}, t('Stop')))),
    h('td', {}, h('input', {type: 'time', value: event.time, 'aria-label': t('Time of event %1', index + 1),
      oninput: (e) => { event.time = e.target.value; }})),
    h('td', {}, h('button', {type: 'button', class: 'secondary small', 'aria-label': t('Remove event %1', index + 1),
      onclick: () => { events.splice(index, 1); drawEvents(); }}, '×')))));
  drawEvents();

  const sourceParts = {
    [Flag.files]: h('fieldset', {}, h('legend', {}, t('Audio Medias')), playlistView,
      h('div', {class: 'inline'}, field(t('Media file'), addFile),
        h('button', {type: 'button', class: 'secondary', onclick: () => {
          if (addFile.value) { playlist.push(addFile.value); drawPlaylist(); }
        }}, t('Add File'))),
      uploader((path) => drawAddChoice(path)),
      field(t('Extra passes'), c.filesLoops, t('-1 plays the list for ever'))),
    [Flag.device]: h('fieldset', {}, h('legend', {}, t('Audio Source')), field(t('Device ID'), c.deviceId,
      t('as "quorvactl audio-devices" lists it')), field(t('Device Name'), c.deviceName), field(t('Device kind'), c.deviceType)),
    [Flag.stream]: h('fieldset', {}, h('legend', {}, t('Live Radio')), field(t('Stream URL'), c.streamUrl)),
    [Flag.sound]: h('fieldset', {}, h('legend', {}, t('Bell Ringing')), field(t('Bell Ringing File'), c.soundPath),
      uploader((path) => { c.soundPath.value = path; }),
      field(t('Repeat Type'), c.soundLoopType), field(t('Seconds'), c.soundDuration), field(t('Count'), c.soundLoops)),
    [Flag.announcement]: h('fieldset', {}, h('legend', {}, t('Announcement')),
      field(t('Announcement Text'), c.announceText, t('spoken once when the zone starts')),
      field(t('Voice'), c.announceVoice, t('a language such as en or zh; empty: en'))),
  };
  const sourceBox = h('div');
  const showSource = () => sourceBox.replaceChildren(sourceParts[Number(c.source.value)] || h('p', {}, t('This zone plays only SIP calls.')));
  c.source.addEventListener('change', showSource);
  showSource();

  const weekly = h('fieldset', {class: 'days'}, h('legend', {}, t('Days')), weekdays.map((day, index) =>
    h('label', {for: `weekday-${index + 1}`, class: 'check'}, weekBoxes[index], t(day))));
  const monthly = field(t('Days of the month'), c.monthDays, t('for example 1;15'));
  const once = field(t('Date'), c.date);
  const showRepeat = () => {
    const repeat = Number(c.repeat.value);
    weekly.hidden = repeat !== 2;
    monthly.hidden = repeat !== 3;
    once.hidden = repeat !== 0;
  };
  c.repeat.addEventListener('change', showRepeat);
  showRepeat();

  const save = h('button', {type: 'submit'}, t('Save'));
  const element = h('form', {class: 'editor', novalidate: true, onsubmit: async (event) => {
    event.preventDefault();
    const body = collect();
    save.disabled = true;
    try {
      if (isNew) await api('POST', '/api/v1/zones', body);
      else await api('PUT', `/api/v1/zones/${zone.id}`, body);
      context.announce(t('Zone %1 saved', body.name));
      location.hash = '#/zones';
    } catch (error) {
      showProblems(t(error.message), error.body.problems || []);
      window.scrollTo(0, 0);
    } finally {
      save.disabled = false;
    }
  }},
  voiceList(),
  h('fieldset', {}, h('legend', {}, t('Zone')), field(t('Zone Name'), c.name), field(t('Multicast IP'), c.ip),
    field(t('Port'), c.port, t('an even number; RTCP uses the next')), field(t('Audio Codec'), c.codec),
    field(t('Talk Chime'), c.talkChime, t('a bell sound file name, played before live announcements')),
    field(t('Audio Source Type'), c.source)),
  sourceBox,
  h('fieldset', {}, h('legend', {}, t('Scheduler')),
    h('label', {class: 'check'}, c.scheduler, t('Enable Scheduler')), field(t('Cycle Period'), c.repeat), weekly, monthly, once,
    h('table', {class: 'events'}, h('caption', {}, t('Time Event')),
      h('thead', {}, h('tr', {}, h('th', {scope: 'col'}, t('Action')), h('th', {scope: 'col'}, t('Start Time')),
        h('th', {scope: 'col'}, h('span', {class: 'visually-hidden'}, t('Remove'))))), eventsView),
    h('button', {type: 'button', class: 'secondary', onclick: () => { events.push({start: true, time: '08:00'}); drawEvents(); }},
      t('Add Time Event'))),
  h('fieldset', {}, h('legend', {}, t('SIP Trunk')), h('label', {class: 'check'}, c.sipTrunk, t('Enable SIP')),
    field(t('SIP Server'), c.sipServer), field(t('Port'), c.sipPort), field(t('SIP Number'), c.sipAccount),
    field(t('Auth ID'), c.sipAuthId), field(t('SIP Password'), c.sipPassword), field(t('Display Name'), c.sipName),
    field(t('Expire Time'), c.sipExpire), field(t('Outbound Proxy'), c.sipProxyEnable),
    field(t('Proxy Server'), c.sipProxyServer), field(t('Proxy Port'), c.sipProxyPort)),
  h('div', {class: 'buttons'}, save, h('a', {href: '#/zones', class: 'button secondary'}, t('Cancel')),
    isNew ? null : h('button', {type: 'button', class: 'danger', onclick: async () => {
      if (!window.confirm(t('Delete zone %1?', zone.name))) return;
      try {
        await api('DELETE', `/api/v1/zones/${zone.id}`);
        context.announce(t('Zone %1 deleted', zone.name));
        location.hash = '#/zones';
      } catch (error) {
        showProblems(t(error.message));
      }
    }}, t('Delete'))));

  // The record as the zone rules take it (column names).
  function collect() {
    const sourceFlag = Number(c.source.value);
    const keep = zone.flags & ~(Flag.files | Flag.device | Flag.stream | Flag.sound | Flag.announcement |
      Flag.scheduler | Flag.sipTrunk);
    const repeat = Number(c.repeat.value);
    const body = {
      name: c.name.value.trim(), address: `${c.ip.value.trim()}:${c.port.value.trim()}`, codec: Number(c.codec.value),
      flags: keep | sourceFlag | (c.scheduler.checked ? Flag.scheduler : 0) | (c.sipTrunk.checked ? Flag.sipTrunk : 0),
      files: playlist, filesLoops: Number(c.filesLoops.value), deviceId: c.deviceId.value.trim(),
      deviceName: c.deviceName.value.trim(), deviceType: Number(c.deviceType.value), streamUrl: c.streamUrl.value.trim(),
      soundPath: c.soundPath.value, soundLoopType: Number(c.soundLoopType.value),
      soundDuration: Number(c.soundDuration.value), soundLoops: Number(c.soundLoops.value), eventRepeatType: repeat,
      eventRepeat: repeat === 2 ? weekBoxes.map((box, i) => (box.checked ? String(i + 1) : '')).filter(Boolean).join(';')
        : repeat === 3 ? c.monthDays.value.trim() : '',
      eventTime: repeat === 0 ? c.date.value : '',
      events: events.filter((e) => e.time).map((e) => `${e.start ? 0 : 1};${e.time}`),
      sipServer: c.sipServer.value.trim(), sipPort: c.sipPort.value.trim(), sipAccount: c.sipAccount.value.trim(),
      sipAuthId: c.sipAuthId.value.trim(), sipName: c.sipName.value.trim(), sipExpire: c.sipExpire.value.trim(),
      sipProxyEnable: Number(c.sipProxyEnable.value), sipProxyServer: c.sipProxyServer.value.trim(),
      sipProxyPort: c.sipProxyPort.value.trim(),
    };
    if (c.sipPassword.value) body.sipPassword = c.sipPassword.value;
    // Only what the user changed, so that text the form shows differently (line ends) stays as stored.
    const spoken = {talkChime: c.talkChime.value.trim(), announceText: c.announceText.value,
      announceVoice: c.announceVoice.value.trim()};
    for (const [name, value] of Object.entries(spoken)) {
      if (isNew || value !== String(zone[name] || '').replace(/\r\n?/g, '\n')) body[name] = value;
    }
    return body;
  }
  return element;
}
