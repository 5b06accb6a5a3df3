// How a zone record reads to people: its codec, source, schedule and state, as the window shows them.
import {baseName} from '../dom.js';
import {t} from '../i18n.js';

export const Flag = {files: 0x1, device: 0x2, stream: 0x4, sound: 0x8, scheduler: 0x400, sipTrunk: 0x800,
  announcement: 0x2000};
export const sourceFlags = [
  [Flag.files, 'Audio Medias'],
  [Flag.device, 'Audio Source'],
  [Flag.stream, 'Live Radio'],
  [Flag.sound, 'Bell Ringing'],
  [Flag.announcement, 'Announcement'],
];
export const codecs = [[14, 'MP3'], [9, 'G722'], [0, 'PCMU'], [8, 'PCMA'], [10, 'L16'], [11, 'L16 Mono']];
export const repeatNames = ['Once only', 'Daily', 'Weekly', 'Monthly'];
export const weekdays = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

export function codecName(codec) {
  const found = codecs.find(([number]) => number === codec);
  return found ? found[1] : String(codec);
}

export function sourceText(zone) {
  const found = sourceFlags.find(([flag]) => zone.flags & flag);
  const parts = found ? [t(found[1])] : [];
  if (zone.flags & Flag.sipTrunk) parts.push(t('SIP Trunk'));
  return parts.length ? parts.join(' + ') : '-';
}

export function eventLines(zone) {
  const text = Array.isArray(zone.events) ? zone.events.join('\n') : zone.events || '';
  return text.split('\n').map((line) => line.trim()).filter(Boolean).map((line) => {
    const [operation, time] = line.split(';');
    return {start: operation.trim() === '0', time: (time || '').trim()};
  });
}

export function repeatDays(zone) {
  return String(zone.eventRepeat || '').split(';').map((day) => parseInt(day, 10)).filter((day) => day > 0);
}

export function scheduleText(zone) {
  if (!(zone.flags & Flag.scheduler)) return '-';
  const repeat = t(repeatNames[zone.eventRepeatType] || 'Once only');
  let days = '';
  if (zone.eventRepeatType === 2) days = ` ${repeatDays(zone).map((day) => t(weekdays[day - 1] || '?')).join(' ')}`;
  else if (zone.eventRepeatType === 3) days = ` ${repeatDays(zone).join(' ')}`;
  else if (zone.eventRepeatType === 0) days = ` ${String(zone.eventTime || '').slice(0, 10)}`;
  return t('%1, %2 events', `${repeat}${days}`, eventLines(zone).length);
}

export function stateText(runState) {
  if (!runState || !runState.running) return t('Stopped');
  return [t('Running (user)'), t('Running (schedule)'), t('Running (SIP call)'), t('Running (talk)')][runState.mode] ||
    t('Running');
}

// What a running zone plays: the file, stream, device or call its level comes from.
export function playingText(zone, runState, levels) {
  if (!runState || !runState.running) return '';
  if (levels && levels.source) return baseName(levels.source);
  const files = Array.isArray(zone.files) ? zone.files : String(zone.files || '').split('\n');
  if (runState.currentTrack >= 0 && files[runState.currentTrack]) return baseName(files[runState.currentTrack]);
  return '';
}
