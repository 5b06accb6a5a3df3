// The zones: one row each with its settings, its state and a live level meter, started and
// stopped from the row, and talked to (one zone from its row, several from the selection). State
// and levels arrive through the push channel, not by asking again.
import {api} from '../api.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {Talk} from '../talk.js';
import {codecName, playingText, scheduleText, sourceText, stateText} from './zonetext.js';

export function render(container, context) {
  const rows = new Map();  // id -> {zone, row, cells...}
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const body = h('tbody');
  const table = h('table', {class: 'zones'},
    h('caption', {class: 'visually-hidden'}, t('Zones')),
    h('thead', {}, h('tr', {}, [h('span', {class: 'visually-hidden'}, t('Select')), t('Name'), t('Multicast IP'), t('Audio Codec'), t('Audio Source Type'), t('Scheduler'),
      t('State'), t('Playing'), t('Level'), h('span', {class: 'visually-hidden'}, t('Actions'))]
      .map((heading) => h('th', {scope: 'col'}, heading)))),
    body);
  const toolbar = h('div', {class: 'toolbar'}, h('h1', {}, t('Zones')),
    context.isAdmin ? h('a', {href: '#/zones/new', class: 'button'}, t('Add zone')) : null);
  const empty = h('p', {class: 'empty', hidden: true}, t('No zones yet.'));
  const talkPanel = talkControls();
  container.append(toolbar, alert, talkPanel.element, h('div', {class: 'table-wrap'}, table), empty);

  function showError(message) {
    alert.textContent = message;
    alert.hidden = !message;
  }

  async function command(id, action) {
    showError('');
    try {
      const answer = await api('POST', `/api/v1/zones/${id}/${action}`);
      const entry = rows.get(id);
      if (entry && answer.runState) update(entry, answer.runState, entry.levels);
      context.announce(t(action === 'start' ? 'Zone %1 started' : 'Zone %1 stopped', entry ? entry.zone.name : id));
    } catch (error) {
      showError(t(error.message));
    }
  }

  function update(entry, runState, levels) {
    entry.runState = runState || entry.runState;
    entry.levels = levels || entry.levels;
    const running = Boolean(entry.runState && entry.runState.running);
    entry.state.textContent = stateText(entry.runState);
    entry.playing.textContent = playingText(entry.zone, entry.runState, entry.levels);
    const level = running && entry.levels ? Number(entry.levels.rms || 0) : 0;
    entry.meter.value = Math.max(0, Math.min(1, level));
    entry.meter.textContent = `${Math.round(level * 100)} %`;
    entry.start.disabled = running;
    entry.stop.disabled = !running;
    entry.row.classList.toggle('running', running);
  }

  // Talk: one talk at a time from this page, started by a row's button ("row:ID") or the
  // selection's ("selection"); pressed until the service says it ended.
  let talk = null;  // {session, key, ids}
  function talkControls() {
    const selectionCount = h('span', {id: 'talk-selection-count', class: 'hint'});
    const selected = h('button', {type: 'button', 'aria-pressed': 'false', 'aria-describedby': selectionCount.id,
      onclick: () => toggleTalk('selection', selectedIds())}, t('Talk'));
    const status = h('p', {role: 'status', class: 'talk-status'});
    const meter = h('meter', {min: '0', max: '1', low: '0.6', high: '0.9', optimum: '0.3', value: '0',
      'aria-label': t('Microphone level'), hidden: true});
    const takeOver = h('button', {type: 'button', class: 'secondary', hidden: true}, t('Take over'));
    // Each zone's own talk chime before the voice (a zone without one has none).
    const chime = h('input', {type: 'checkbox', checked: true});
    const element = h('div', {class: 'talk-panel'},
      h('div', {class: 'talk-selection'}, selected, selectionCount),
      h('label', {class: 'talk-chime'}, chime, ` ${t('Chime')}`), status, meter, takeOver);
    return {element, selected, selectionCount, chime, status, meter, takeOver};
  }

  function selectedIds() {
    return [...rows.values()].filter((entry) => entry.select.checked).map((entry) => entry.zone.id);
  }

  function zoneNames(ids) {
    return ids.map((id) => (rows.get(id) ? rows.get(id).zone.name : `#${id}`)).join(', ');
  }

  // Every Talk button shows the talk's state: the one that runs pressed, the others unavailable.
  function syncTalkButtons() {
    const buttons = [['selection', talkPanel.selected], ...[...rows].map(([id, entry]) => [`row:${id}`, entry.talk])];
    for (const [key, button] of buttons) {
      const pressed = Boolean(talk && talk.key === key);
      button.setAttribute('aria-pressed', String(pressed));
      button.disabled = Boolean(talk && !pressed) || (key === 'selection' && !talk && selectedIds().length === 0);
    }
    const count = selectedIds().length;
    talkPanel.selectionCount.textContent = count ? t('%1 zones selected', count) : t('No zone selected');
    talkPanel.meter.hidden = !talk;
  }

  function toggleTalk(key, ids) {
    if (talk && talk.key === key) {
      talkPanel.status.textContent = t('Ending the talk...');
      talk.session.stop();
    } else if (!talk && ids.length) {
      beginTalk(key, ids, false);
    }
  }

  async function beginTalk(key, ids, takeOver) {
    talkPanel.takeOver.hidden = true;
    talkPanel.status.textContent = t('Waiting for the microphone...');
    talkPanel.meter.value = 0;
    const session = new Talk({
      accepted: (zones, chimeMs) => {
        const talking = () => {
          if (talk && talk.session === session) talkPanel.status.textContent = t('Talking to %1', zoneNames(zones));
        };
        if (chimeMs > 0) {
          talkPanel.status.textContent = t('Chime playing: speak in %1 s', Math.ceil(chimeMs / 1000));
          setTimeout(talking, chimeMs);
        } else {
          talking();
        }
        talkPanel.element.dataset.codec = session.opus ? 'opus' : 'pcm';  // which path the browser took
      },
      level: (peak) => { talkPanel.meter.value = Math.max(0, Math.min(1, peak)); },
      refused: (refusal) => {
        endTalk(session);
        talkPanel.status.textContent = t(refusal.message || refusal.reason);
        if (refusal.reason === 'busy' && refusal.canTakeOver && context.isAdmin) {
          talkPanel.takeOver.hidden = false;
          talkPanel.takeOver.onclick = () => { if (!talk) beginTalk(key, ids, true); };
        }
      },
      ended: (reason, message) => {
        endTalk(session);
        talkPanel.status.textContent = message ? t(message) : t('The talk ended.');
      },
    });
    talk = {session, key, ids};
    syncTalkButtons();
    try {
      await session.start(ids, takeOver, talkPanel.chime.checked);
    } catch (error) {
      endTalk(session);
      talkPanel.status.textContent = t(error.message, ...(error.args || []));
    }
  }

  function endTalk(session) {
    if (!talk || talk.session !== session) return;
    talk = null;
    talkPanel.meter.value = 0;
    syncTalkButtons();
  }

  function addRow(zone) {
    const nameId = `zone-name-${zone.id}`;
    const entry = {
      zone,
      state: h('td', {'data-label': t('State')}),
      playing: h('td', {'data-label': t('Playing'), class: 'playing'}),
      meter: h('meter', {min: '0', max: '1', low: '0.6', high: '0.9', optimum: '0.3', value: '0',
        'aria-label': t('Level of %1', zone.name)}),
      start: h('button', {type: 'button', 'aria-describedby': nameId, onclick: () => command(zone.id, 'start')}, t('Start')),
      stop: h('button', {type: 'button', class: 'secondary', 'aria-describedby': nameId,
        onclick: () => command(zone.id, 'stop')}, t('Stop')),
      talk: h('button', {type: 'button', class: 'talk', 'aria-pressed': 'false', 'aria-describedby': nameId,
        onclick: () => toggleTalk(`row:${zone.id}`, [zone.id])}, t('Talk')),
      select: h('input', {type: 'checkbox', 'aria-label': t('Select %1', zone.name), onchange: syncTalkButtons}),
    };
    entry.row = h('tr', {'data-zone-id': zone.id},
      h('td', {class: 'select', 'data-label': t('Select')}, entry.select),
      h('th', {scope: 'row', id: nameId, 'data-label': t('Name')}, zone.name || `#${zone.id}`),
      h('td', {'data-label': t('Multicast IP')}, zone.address),
      h('td', {'data-label': t('Audio Codec')}, codecName(zone.codec)),
      h('td', {'data-label': t('Audio Source Type')}, sourceText(zone)),
      h('td', {'data-label': t('Scheduler')}, scheduleText(zone)),
      entry.state, entry.playing,
      h('td', {'data-label': t('Level'), class: 'level'}, entry.meter),
      h('td', {class: 'actions'}, entry.start, entry.stop, entry.talk,
        context.isAdmin ? h('a', {href: `#/zones/${zone.id}`, class: 'button secondary',
          'aria-label': t('Edit %1', zone.name)}, t('Edit')) : null));
    rows.set(zone.id, entry);
    body.append(entry.row);
    update(entry, zone.runState, zone.levels);
  }

  let loading = null;
  async function load() {
    try {
      const zones = await api('GET', '/api/v1/zones');
      rows.clear();
      body.replaceChildren();
      zones.forEach(addRow);
      syncTalkButtons();
      empty.hidden = zones.length > 0;
      showError('');
    } catch (error) {
      showError(t(error.message));
    } finally {
      loading = null;
    }
  }
  const reload = () => { loading = loading || load(); };

  const unsubscribe = context.subscribe((message) => {
    if (message.type === 'list') reload();
    if (message.type !== 'zones') return;
    for (const state of message.zones || []) {
      const entry = rows.get(state.id);
      if (entry) update(entry, state.runState, state.levels);
      else reload();  // a zone this page does not know yet
    }
    for (const id of message.removed || []) {
      const entry = rows.get(id);
      if (entry) {
        entry.row.remove();
        rows.delete(id);
      }
    }
  });
  reload();
  return () => {
    unsubscribe();
    if (talk) talk.session.stop();  // leaving the page ends the talk
  };
}
