// The week's schedule: for every zone the scheduler runs, its start and stop events on each day.
import {api} from '../api.js';
import {h} from '../dom.js';
import {t} from '../i18n.js';
import {Flag, eventLines, repeatDays, weekdays} from './zonetext.js';

function mondayOf(date) {
  const monday = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  return monday;
}

function isoDate(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// True when the zone's schedule fires on that day.
function firesOn(zone, date) {
  const days = repeatDays(zone);
  switch (zone.eventRepeatType) {
    case 1: return true;
    case 2: return days.includes(((date.getDay() + 6) % 7) + 1);
    case 3: return days.includes(date.getDate());
    default: return String(zone.eventTime || '').slice(0, 10) === isoDate(date);
  }
}

export function render(container) {
  let monday = mondayOf(new Date());
  const alert = h('p', {role: 'alert', class: 'error', hidden: true});
  const heading = h('h2', {class: 'week'});
  const grid = h('div', {class: 'table-wrap'});
  let zones = [];
  const move = (days) => { monday = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + days); draw(); };
  container.append(h('div', {class: 'toolbar'}, h('h1', {}, t('Schedule')),
    h('div', {class: 'buttons'},
      h('button', {type: 'button', class: 'secondary', onclick: () => move(-7)}, t('Previous week')),
      h('button', {type: 'button', class: 'secondary', onclick: () => { monday = mondayOf(new Date()); draw(); }}, t('This week')),
      h('button', {type: 'button', class: 'secondary', onclick: () => move(7)}, t('Next week')))),
  heading, alert, grid);

  function draw() {
    const dates = weekdays.map((_, index) => new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + index));
    heading.textContent = t('Week of %1', isoDate(monday));
    const today = isoDate(new Date());
    const scheduled = zones.filter((zone) => zone.flags & Flag.scheduler);
    const table = h('table', {class: 'schedule'},
      h('caption', {class: 'visually-hidden'}, t('Schedule')),
      h('thead', {}, h('tr', {}, h('th', {scope: 'col'}, t('Zone')), dates.map((date, index) =>
        h('th', {scope: 'col', class: isoDate(date) === today ? 'today' : null},
          h('span', {}, t(weekdays[index])), h('small', {}, isoDate(date).slice(5)))))),
      h('tbody', {}, scheduled.map((zone) => h('tr', {},
        h('th', {scope: 'row'}, zone.name),
        dates.map((date, index) => h('td', {'data-label': t(weekdays[index])},
          firesOn(zone, date) ? h('ul', {class: 'events'}, eventLines(zone).sort((a, b) => a.time.localeCompare(b.time))
            .map((event) => h('li', {class: event.start ? 'start' : 'stop'}, `${event.time} ${t(event.start ? 'Start' : 'Stop')}`)))
            : null))))));
    grid.replaceChildren(scheduled.length ? table : h('p', {class: 'empty'}, t('No zone has a schedule.')));
  }

  api('GET', '/api/v1/zones').then((list) => { zones = list; draw(); })
    .catch((error) => { alert.textContent = t(error.message); alert.hidden = false; });
}
