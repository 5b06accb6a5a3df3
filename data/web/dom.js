// Building elements without HTML strings: text is always text, never markup.

// h('button', {class: 'x', onclick: f, 'aria-label': 'Start'}, 'Start')
export function h(tag, props = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'class') element.className = value;
    else if (name === 'text') element.textContent = value;
    else if (name === 'value') element.value = value;
    else if (name === 'checked') element.checked = Boolean(value);
    else if (name.startsWith('on') && typeof value === 'function') element.addEventListener(name.slice(2), value);
    else element.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    element.append(child instanceof Node ? child : String(child));
  }
  return element;
}

// A labelled control: the label names it for screen readers and tests.
let nextId = 0;
export function field(labelText, control, hint) {
  if (!control.id) control.id = `field-${++nextId}`;
  const parts = [h('label', {for: control.id}, labelText), control];
  if (hint) {
    const hintId = `${control.id}-hint`;
    control.setAttribute('aria-describedby', hintId);
    parts.push(h('small', {id: hintId, class: 'hint'}, hint));
  }
  return h('div', {class: 'field'}, parts);
}

// The file name at the end of a path or URL.
export function baseName(path) {
  if (!path) return '';
  const clean = String(path).split('?')[0];
  return clean.slice(clean.lastIndexOf('/') + 1) || clean;
}

export function formatBytes(size) {
  if (size >= 1024 * 1024) return `${(size / 1024 / 1024).toFixed(1)} MB`;
  if (size >= 1024) return `${Math.round(size / 1024)} kB`;
  return `${size} B`;
}
