'use strict';
// The chat in a terminal: what the user types goes to the server as UTF-8
// bytes through the WebSocket at /ws, and what the server sends is written
// to the terminal as it comes (xterm.js decodes UTF-8 itself, also across
// messages). The server echoes and edits lines, as for telnet, so the page
// only passes bytes. The DOM renderer keeps the text in the page, for
// screen readers and tests.
(() => {
  const terminal = new Terminal({ cursorBlink: true, scrollback: 5000 });
  const fit = new FitAddon.FitAddon();
  terminal.loadAddon(fit);
  terminal.open(document.getElementById('terminal'));
  fit.fit();
  window.addEventListener('resize', () => fit.fit());

  const encoder = new TextEncoder();
  let socket = null;

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    socket = new WebSocket(`${scheme}//${location.host}/ws`);
    socket.binaryType = 'arraybuffer';
    socket.onmessage = (event) => terminal.write(new Uint8Array(event.data));
    socket.onclose = () => terminal.write('\r\nDisconnected. Press Enter to reconnect.\r\n');
  }

  terminal.onData((data) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(data));
    else if (socket.readyState === WebSocket.CLOSED && data === '\r') connect();
  });
  terminal.focus();
  connect();
})();
