// The browser page as people use it, in Debian's chromium (headless, driven
// by playwright-core): a desktop window and a phone-sized touch screen
// chat with a telnet user, and the page reconnects after the server
// restarts. Starts its own daemon on free loopback ports.
//
// usage: node page_test.mjs QUILLMOOTD WEB_DIR DEFAULTS_DIR
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [daemonPath, webDir, defaultsDir] = process.argv.slice(2);
const kWait = 10000;

function fail(message) {
  throw new Error(message);
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitUntil(what, check) {
  const deadline = Date.now() + kWait;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The daemon on a data directory seeded with the shipped defaults, telnet
// on one free port and the page on another.
class Daemon {
  constructor(dir, telnetPort, webPort) {
    Object.assign(this, { dir, telnetPort, webPort });
    fs.mkdirSync(path.join(dir, 'xdg', 'Quillmoot'), { recursive: true });
    for (const name of fs.readdirSync(defaultsDir)) {
      const from = path.join(defaultsDir, name);
      if (fs.statSync(from).isFile() && !fs.existsSync(path.join(dir, name))) fs.copyFileSync(from, path.join(dir, name));
    }
    const lines = fs.readFileSync(path.join(dir, 'qmserv.dat'), 'latin1').split('\r\n');
    lines[0] = String(telnetPort);
    fs.writeFileSync(path.join(dir, 'qmserv.dat'), lines.join('\r\n'), 'latin1');
    fs.writeFileSync(path.join(dir, 'xdg', 'Quillmoot', 'preferences'), `WebPort=${webPort}\n`);
  }
  async start() {
    this.log = '';
    this.process = spawn(daemonPath, ['--data-dir', this.dir, '--web-dir', webDir, '--listen', '127.0.0.1'], {
      env: { ...process.env, XDG_CONFIG_HOME: path.join(this.dir, 'xdg') },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    this.process.stdout.on('data', (data) => { this.log += data.toString('latin1'); });
    await waitUntil('the daemon to listen on the web port', () => this.log.includes(`port ${this.webPort} (web)`));
  }
  async stop() {
    const exited = new Promise((resolve) => this.process.on('exit', resolve));
    this.process.kill('SIGTERM');
    await exited;
  }
}

// A telnet user: what the server sends, telnet commands left out.
class TelnetUser {
  constructor(port) {
    this.seen = '';
    this.socket = net.connect(port, '127.0.0.1');
    this.socket.on('data', (data) => {
      const bytes = [...data];
      for (let i = 0; i < bytes.length; ++i) {
        if (bytes[i] === 255) i += 2;
        else this.seen += String.fromCharCode(bytes[i]);
      }
    });
  }
  send(text) { this.socket.write(text); }
  async waitFor(text) { await waitUntil(`the telnet user to see "${text}"`, () => this.seen.includes(text)); }
  close() { this.socket.destroy(); }
}

// What the terminal on the page shows now: its text, as the DOM renderer
// keeps it in the page.
const screenText = (page) => page.locator('.xterm-rows').innerText();
async function pageShows(page, text, count = 1) {
  await waitUntil(`the page to show "${text}"`, async () => (await screenText(page)).split(text).length - 1 >= count);
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-browser-'));
  const daemon = new Daemon(dir, await freePort(), await freePort());
  await daemon.start();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const tom = new TelnetUser(daemon.telnetPort);
  try {
    const url = `http://127.0.0.1:${daemon.webPort}/`;
    // A desktop window.
    const page = await browser.newPage({ viewport: { width: 1024, height: 640 } });
    await page.goto(url);
    await pageShows(page, 'Nickname:');
    await tom.waitFor('Nickname:');
    tom.send('Tom\r\n');
    await tom.waitFor('Tom has joined');
    await page.keyboard.type('Petra');
    await page.keyboard.press('Enter');
    await pageShows(page, 'Petra has joined');
    await page.keyboard.type('hello from the browser, caf\u00e9');
    await page.keyboard.press('Enter');
    await tom.waitFor('<Petra> hello from the browser, caf\u00c3\u00a9');
    tom.send('hi petra\r\n');
    await pageShows(page, '<Tom> hi petra');
    console.log('desktop: chatted with a telnet user');

    // A phone: the terminal fits the screen, a tap focuses it, typing arrives.
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const small = await phone.newPage();
    await small.goto(url);
    await pageShows(small, 'Nickname:');
    const box = await small.locator('.xterm-screen').boundingBox();
    if (!box || box.width > 390 || box.height > 844) fail(`the terminal does not fit the phone: ${JSON.stringify(box)}`);
    await small.tap('#terminal');
    await small.keyboard.type('Pia');
    await small.keyboard.press('Enter');
    await tom.waitFor('Pia has joined');
    await small.screenshot({ path: path.join(dir, 'phone.png') });
    console.log(`phone: fits (${Math.round(box.width)}x${Math.round(box.height)}), a tap focused it`);

    // The server restarts: the page says so, and Enter brings it back.
    await daemon.stop();
    await pageShows(page, 'Disconnected. Press Enter to reconnect.');
    await daemon.start();
    await page.keyboard.press('Enter');
    await pageShows(page, 'Nickname:', 2);
    await page.screenshot({ path: path.join(dir, 'desktop.png') });
    console.log('reconnect: after a restart, Enter brought the prompt back');
    if (process.env.QM_BROWSER_SHOTS) {
      for (const name of ['phone.png', 'desktop.png']) fs.copyFileSync(path.join(dir, name), path.join(process.env.QM_BROWSER_SHOTS, name));
    }
  } finally {
    tom.close();
    await browser.close();
    await daemon.stop().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(`page_test: ${error.message}`);
  process.exit(1);
});
