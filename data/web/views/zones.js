// The zones: one row each with its settings, its state and a live level meter, started and
// stopped from the row. State and levels arrive through the push channel, not by asking again.
import {api} from '../api.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {codecName, playingText, scheduleText, sourceText, stateText} from './zonetext.js';
import {openAnnounce} from './announce.js';

export function render(container, context) {
  const rows = new Map();  // id -> {zone, row, cells...}
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const body = h('tbody');
  const table = h('table', {class: 'zones'},
    h('caption', {class: 'visually-hidden'}, t('Zones')),
    h('thead', {}, h('tr', {}, [t('Name'), t('Multicast IP'), t('Audio Codec'), t('Audio Source Type'), t('Scheduler'),
      t('State'), t('Playing'), t('Level'), h('span', {class: 'visually-hidden'}, t('Actions'))]
      .map((heading) => h('th', {scope: 'col'}, heading)))),
    body);
  // The Announce dialog over these zones, with chosenIds ticked.
  const announceOn = (chosenIds) => openAnnounce(context, [...rows.values()].map((entry) => entry.zone), chosenIds);
  const toolbar = h('div', {class: 'toolbar'}, h('h1', {}, t('Zones')),
    h('div', {class: 'buttons'},
      h('button', {type: 'button', class: 'secondary', onclick: () => announceOn([])}, t('Announce')),
      context.isAdmin ? h('a', {href: '#/zones/new', class: 'button'}, t('Add zone')) : null));
  const empty = h('p', {class: 'empty', hidden: true}, t('No zones yet.'));
  container.append(toolbar, alert, h('div', {class: 'table-wrap'}, table), empty);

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
    };
    entry.row = h('tr', {'data-zone-id': zone.id},
      h('th', {scope: 'row', id: nameId, 'data-label': t('Name')}, zone.name || `#${zone.id}`),
      h('td', {'data-label': t('Multicast IP')}, zone.address),
      h('td', {'data-label': t('Audio Codec')}, codecName(zone.codec)),
      h('td', {'data-label': t('Audio Source Type')}, sourceText(zone)),
      h('td', {'data-label': t('Scheduler')}, scheduleText(zone)),
      entry.state, entry.playing,
      h('td', {'data-label': t('Level'), class: 'level'}, entry.meter),
      h('td', {class: 'actions'}, entry.start, entry.stop,
        h('button', {type: 'button', class: 'secondary', 'aria-label': t('Announce on %1', zone.name),
          onclick: () => announceOn([zone.id])}, t('Announce')),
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
  return unsubscribe;
}
