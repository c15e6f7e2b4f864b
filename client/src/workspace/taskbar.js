// The dock's window list: one entry per open window, so that a minimised window stays one
// click away. A click shows a hidden or background window and minimises the one in front.

const entries = new WeakMap(); // window -> its dock button

// What a click on a window's entry does: 'show' or 'minimize'.
export function entryAction(win, activeId) {
  return !win.minimized && win.id === activeId ? 'minimize' : 'show';
}

function entryFor(win, sessions, appIcon) {
  let button = entries.get(win);
  if (button) return button;
  button = document.createElement('button');
  button.type = 'button';
  button.className = 'dock-window';
  button.append(appIcon(win.app, 'dock-window-icon'));
  button.addEventListener('click', () => {
    if (entryAction(win, sessions.activeId) === 'minimize') win.minimize();
    else win.activate(true);
  });
  entries.set(win, button);
  return button;
}

// Redraws the list from the window set; an entry's texts name the window as its title does.
export function renderTaskbar(holder, sessions, appIcon) {
  const buttons = [];
  for (const win of sessions.windows.values()) {
    const button = entryFor(win, sessions, appIcon);
    const front = !win.minimized && win.id === sessions.activeId;
    button.dataset.windowId = win.id;
    button.classList.toggle('minimized', win.minimized);
    button.classList.toggle('front', front);
    button.setAttribute('aria-pressed', String(front));
    const label = (front ? 'Minimalkan ' : 'Tampilkan ') + win.app.label;
    // Compared with the text last written, not the shown one, which may be translated.
    if (button.dataset.label !== label) {
      button.dataset.label = label;
      button.setAttribute('aria-label', label);
      button.title = label;
    }
    buttons.push(button);
  }
  const same = buttons.length === holder.children.length && buttons.every((b, i) => holder.children[i] === b);
  if (!same) holder.replaceChildren(...buttons);
  holder.hidden = buttons.length === 0;
}
