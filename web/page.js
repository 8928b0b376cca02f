// The page around a program on KESTREL in the browser: the PC screen on a canvas whose pixels the
// program draws (the same raster as its PNG snapshots), scaled to the window with crisp pixels;
// the browser's keys as PC keys; on-screen keys for touch; the page's own controls; the screen's
// text for screen readers; and the bridge that the program's frames, keys and waits go through.
// window.kestrel, for tests and embedding: ready (a promise: the run's first frame is drawn),
// ended (a promise of the exit status, once the last screen is drawn), machineSeconds() (the
// machine time shown last), screenText() (the screen's 25 rows as the program last waited for a
// key), speed and cells (the page's options).
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const keypad = $('keys');
  const caption = $('caption');
  const about = $('about');
  const notice = $('notice');
  const again = $('again');
  const copy = $('copy');
  const live = $('text');

  // The page's options from its address: ?speed=0.1..1000 (machine time against the wall
  // clock), ?cells=8|9 (dots in a cell's width). A bad value is said on the page and in the
  // console, and the default used.
  const params = new URLSearchParams(window.location.search);
  const notices = [];
  function option(name, fallback, accept, what) {
    const given = params.get(name);
    if (given === null) return fallback;
    const value = accept(given.trim());
    if (value !== null) return value;
    notices.push(`${name} '${given}' is not ${what}; using ${fallback}`);
    return fallback;
  }
  const speed = option('speed', 1, (s) => {
    const v = /^(\d+\.?\d*|\.\d+)$/.test(s) ? Number(s) : NaN;
    return v >= 0.1 && v <= 1000 ? v : null;
  }, 'a number from 0.1 to 1000');
  const cells = option('cells', 8, (s) => (s === '8' || s === '9' ? Number(s) : null), '8 or 9');
  if (notices.length) {
    notice.textContent = notices.join('. ');
    notice.hidden = false;
    for (const n of notices) console.warn(`kestrel: ${n}`);
  }

  // The canvas as large as the view allows with its shape kept, and with a whole number of
  // device pixels for each of its pixels where that keeps at least 80% of that size.
  function fit() {
    const style = getComputedStyle(document.body);
    const gap = parseFloat(style.rowGap) || 0;
    const keys = keypad.offsetParent ? keypad.offsetHeight + gap : 0;
    const room = window.innerHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom) -
                 caption.offsetHeight - gap - keys;
    const width = document.documentElement.clientWidth;
    // A view too low for the rest still gives the screen most of its height; the page scrolls.
    const height = Math.max(room, window.innerHeight * 0.6);
    const scale = Math.min(width / canvas.width, height / canvas.height);
    const dpr = window.devicePixelRatio || 1;
    const whole = Math.floor(scale * dpr);
    const s = whole >= 1 && whole >= 0.8 * scale * dpr ? whole / dpr : scale;
    canvas.style.width = `${canvas.width * s}px`;
    canvas.style.height = `${canvas.height * s}px`;
  }
  window.addEventListener('resize', fit);

  // The browser's keys as the PC's keys, by the names of key scripts ("up", "f1", "ctrl-a",
  // "alt-x", or the character itself); the program turns a name into the PC's character and
  // scan code. Ctrl or Alt with a letter is that letter's control or Alt key (by the key's
  // place, whatever the layout); both together (AltGr) give the character typed.
  const named = {
    ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right',
    Home: 'home', End: 'end', PageUp: 'pgup', PageDown: 'pgdn', Insert: 'ins', Delete: 'del',
    Enter: 'enter', Escape: 'esc', Tab: 'tab', Backspace: 'backspace',
    F1: 'f1', F2: 'f2', F3: 'f3', F4: 'f4', F5: 'f5',
    F6: 'f6', F7: 'f7', F8: 'f8', F9: 'f9', F10: 'f10',
  };
  function keyName(e) {
    if (e.metaKey) return null;
    if (e.ctrlKey !== e.altKey) {
      const letter = /^Key([A-Z])$/.exec(e.code);
      return letter ? `${e.ctrlKey ? 'ctrl' : 'alt'}-${letter[1].toLowerCase()}` : null;
    }
    if (Object.hasOwn(named, e.key)) return named[e.key];
    return [...e.key].length === 1 ? e.key : null;
  }

  // Keys pressed, waiting for the program to take them; kept from the page's first moment, so
  // that keys typed before the program starts reach it.
  let running = true;
  const input = [];
  let wake = null;
  function press(name) {
    input.push(name);
    if (wake) wake();
  }
  canvas.addEventListener('keydown', (e) => {
    if (!running) return;
    // The one key that leaves the screen while a program runs.
    if (e.key === 'Tab' && e.shiftKey) {
      e.preventDefault();
      copy.focus();
      return;
    }
    const name = keyName(e);
    if (name === null) return;
    e.preventDefault();
    press(name);
  });
  // The on-screen keys type without taking the keyboard from the screen.
  for (const button of keypad.querySelectorAll('button')) {
    button.addEventListener('mousedown', (e) => e.preventDefault());
    button.addEventListener('click', () => {
      if (running) press(button.dataset.key);
    });
  }
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && wake) wake();
  });

  let text = '';
  async function copyText() {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Without the clipboard interface (a page not served over https): the older way.
      const area = document.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.append(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
  }
  copy.addEventListener('click', copyText);

  // The PC's beep, short and quiet, where the browser lets the page make a sound.
  let audio = null;
  function beep() {
    try {
      audio ??= new AudioContext();
      const tone = audio.createOscillator();
      const volume = audio.createGain();
      tone.frequency.value = 880;
      volume.gain.value = 0.05;
      tone.connect(volume).connect(audio.destination);
      tone.start();
      tone.stop(audio.currentTime + 0.1);
    } catch {
      // No sound here.
    }
  }

  let settle = {};
  let machineSeconds = 0;
  let drawn = false;
  let wanted = true;  // a run the program has not begun yet
  let startRun = null;
  function promises() {
    window.kestrel.ready = new Promise((resolve) => { settle.ready = resolve; });
    window.kestrel.ended = new Promise((resolve) => { settle.ended = resolve; });
  }

  // The program's side of the page (its calls are in the program's browser runner).
  const bridge = {
    cells,
    // The program's name and its line of description: the page's title and caption.
    info(name, description) {
      if (description) {
        about.textContent = description;
        document.title = description;
      } else if (name) {
        document.title = name;
      }
      fit();
    },
    // Resolves with the speed when the page wants a run: at once the first time, then when
    // "Run again" is chosen.
    nextRun() {
      return new Promise((resolve) => {
        const go = () => {
          wanted = false;
          startRun = null;
          resolve(speed);
        };
        if (wanted) go(); else startRun = go;
      });
    },
    // The picture's pixels (RGBA, width x height), of which the rectangle x, y, w, h changed;
    // bell: the keyboard buffer was full and dropped a key.
    present(pixels, width, height, x, y, w, h, seconds, bell) {
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        fit();
      }
      const data = new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, width * height * 4);
      context.putImageData(new ImageData(data, width, height), 0, 0, x, y, w, h);
      machineSeconds = seconds;
      if (bell) beep();
      if (!drawn) {
        drawn = true;
        settle.ready();
      }
    },
    // The next key pressed, by its name, or null.
    takeKey() {
      return input.length ? input.shift() : null;
    },
    // Waits up to ms milliseconds (less than 0: with no limit) for a key, or for the page to be
    // shown again after it was hidden.
    wait(ms) {
      return new Promise((resolve) => {
        let timer = null;
        const done = () => {
          if (timer !== null) clearTimeout(timer);
          wake = null;
          resolve();
        };
        if (input.length) return done();
        wake = done;
        if (ms >= 0) timer = setTimeout(done, ms);
      });
    },
    hidden() { return document.hidden; },
    // The screen's 25 rows, as the program waits for a key or ends.
    text(rows) {
      if (rows === text) return;
      text = rows;
      live.textContent = rows;
    },
    finished(status, message) {
      if (message) console.warn(`kestrel: ${message}`);
      running = false;
      input.length = 0;
      again.classList.add('shown');
      settle.ended(status);
    },
  };

  again.addEventListener('click', () => {
    if (running) return;
    drawn = false;
    running = true;
    again.classList.remove('shown');
    promises();
    canvas.focus({ preventScroll: true });
    if (startRun) startRun(); else wanted = true;
  });

  window.kestrel = {
    speed,
    cells,
    machineSeconds: () => machineSeconds,
    screenText: () => text,
  };
  promises();
  window.Module = { kestrel: bridge };
  fit();
  canvas.focus({ preventScroll: true });
})();
