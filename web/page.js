// The page around the demo: an 84x27 web terminal scaled to the window, the bridge the
// program's frames, keys and waits go through, and window.kestrel for tests and embedding:
// terminal (the web terminal), ready (a promise: the first frame is drawn), ended (a promise of
// the exit status), machineSeconds() (the machine time shown last).
(function () {
  'use strict';
  const params = new URLSearchParams(window.location.search);
  let speed = Number(params.get('speed') ?? '1');
  if (!Number.isFinite(speed) || speed < 0.1 || speed > 1000) speed = 1;

  const screen = document.getElementById('screen');
  const hint = document.getElementById('hint');
  const again = document.getElementById('again');
  const terminal = new Terminal({
    cols: 84, rows: 27, fontSize: 16, scrollback: 0, cursorBlink: false,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
    theme: { background: '#000000', foreground: '#aaaaaa' },
  });
  terminal.open(screen);

  // Scales the terminal to fit the window, its shape kept.
  function fit() {
    screen.style.transform = 'none';
    const stage = screen.parentElement.getBoundingClientRect();
    const box = screen.getBoundingClientRect();
    const scale = Math.min(stage.width / box.width, stage.height / box.height);
    screen.style.transform = `scale(${scale})`;
  }
  window.addEventListener('resize', fit);
  requestAnimationFrame(fit);

  screen.addEventListener('click', () => terminal.focus());
  terminal.textarea.addEventListener('focus', () => { hint.hidden = true; });
  terminal.textarea.addEventListener('blur', () => { hint.hidden = false; });

  // Bytes typed, waiting for the program to take them.
  const encoder = new TextEncoder();
  let input = [];
  let wake = null;
  terminal.onData((data) => {
    input.push(encoder.encode(data));
    if (wake) wake(1);
  });
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && wake) wake(1);
  });

  let settle = { ready: null, ended: null };
  function promises() {
    window.kestrel.ready = new Promise((resolve) => { settle.ready = resolve; });
    window.kestrel.ended = new Promise((resolve) => { settle.ended = resolve; });
  }
  let drawn = false;

  const bridge = {
    machineSeconds: 0,
    write(text) { terminal.write(text); },
    firstFrame() {
      // Resolved once the terminal has drawn everything written so far: the first frame.
      terminal.write('', () => {
        if (!drawn) {
          drawn = true;
          settle.ready();
        }
      });
    },
    takeInput(buffer, room) {
      let n = 0;
      while (input.length && n < room) {
        const chunk = input[0];
        const take = Math.min(chunk.length, room - n);
        Module.HEAPU8.set(chunk.subarray(0, take), buffer + n);
        n += take;
        if (take === chunk.length) input.shift(); else input[0] = chunk.subarray(take);
      }
      return n;
    },
    wait(ms) {
      return new Promise((resolve) => {
        let timer = null;
        const done = (value) => {
          if (timer !== null) clearTimeout(timer);
          wake = null;
          resolve(value);
        };
        if (input.length) return done(1);
        wake = done;
        if (ms >= 0) timer = setTimeout(() => done(0), ms);
      });
    },
    hidden() { return document.hidden; },
    finished(status, message) {
      if (message) console.warn(`kestrel: ${message}`);
      // Settled once the terminal shows everything written: the last screen.
      terminal.write('', () => {
        again.hidden = false;
        settle.ended(status);
      });
    },
  };

  // Runs the program afresh; a run after the first one gets new promises.
  function start(afresh) {
    drawn = false;
    again.hidden = true;
    if (afresh) promises();
    terminal.reset();
    Module.ccall('kestrel_start', null, ['number'], [speed], { async: true });
  }
  again.addEventListener('click', () => {
    start(true);
    terminal.focus();
  });

  window.kestrel = {
    terminal,
    speed,
    machineSeconds: () => bridge.machineSeconds,
  };
  promises();
  window.Module = {
    kestrel: bridge,
    noInitialRun: true,
    onRuntimeInitialized: () => start(false),
  };
})();
