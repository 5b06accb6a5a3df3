// The pages' texts come from the program's language tables (language/*.txt beside the programs),
// served as JSON. A text is looked up by its English words, ignoring case, as the window does.
import {api} from './api.js';

let table = {};
let current = 'English';
const storageKey = 'quorva-language';

// The text in the chosen language; %1, %2 ... take the arguments.
export function t(text, ...args) {
  const found = table[text.toLowerCase()];
  // An entry that differs only in case keeps the words as written here ("User name").
  let result = found && found.toLowerCase() !== text.toLowerCase() ? found : text;
  args.forEach((value, index) => { result = result.replaceAll(`%${index + 1}`, String(value)); });
  return result;
}

export function currentLanguage() {
  return current;
}

export async function languages() {
  try {
    return await api('GET', '/api/v1/languages');
  } catch {
    return [{name: 'English', displayName: 'English'}];
  }
}

// The stored choice, else the browser's language, else English.
export function preferredLanguage(available) {
  const names = available.map((language) => language.name);
  const stored = localStorage.getItem(storageKey);
  if (stored && names.includes(stored)) return stored;
  const browser = (navigator.language || '').toLowerCase();
  if (browser.startsWith('zh') && names.includes('Chinese')) return 'Chinese';
  return names.includes('English') ? 'English' : names[0] || 'English';
}

export async function loadLanguage(name) {
  try {
    table = await api('GET', `/api/v1/texts/${encodeURIComponent(name)}`);
    current = name;
  } catch {
    table = {};
    current = 'English';
  }
  localStorage.setItem(storageKey, current);
  document.documentElement.lang = current === 'Chinese' ? 'zh-CN' : 'en';
}

// A language chooser; onChange(name) after the table is loaded.
export function languageSelect(available, onChange, h) {
  const select = h('select', {'aria-label': t('Language'), class: 'language',
    onchange: async () => { await loadLanguage(select.value); onChange(select.value); }},
  available.map((language) => h('option', {value: language.name, selected: language.name === current},
    language.displayName)));
  return select;
}
