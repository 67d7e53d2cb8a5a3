/*
** The web page in a real browser: headless Chromium (the system's, found
** on PATH or named by DRAVIK_CHROMIUM) driven by Playwright, the page
** served from build/web by a static server of the test's own on the
** loopback address.  Each state is saved as a screenshot in
** build/web-test-results/.  Every test also holds the page to no console
** error and no request beyond its own files.
**
**   node --test web/test/   (after cmake --workflow --preset web)
*/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const page_dir = path.join(root, 'build/web');
const results = path.join(root, 'build/web-test-results');
const example = (name) => fs.readFileSync(path.join(root, 'examples', name));

function chromiumPath() {
    if (process.env.DRAVIK_CHROMIUM) return process.env.DRAVIK_CHROMIUM;
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
        } catch (e) { /* not this one */ }
    }
    throw new Error('no chromium on PATH: install Debian\'s chromium, or set DRAVIK_CHROMIUM');
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
let server;
let origin;
let context;
const pageFiles = new Set();
for (const entry of fs.readdirSync(page_dir, { recursive: true })) {
    if (fs.statSync(path.join(page_dir, entry)).isFile()) pageFiles.add('/' + entry.split(path.sep).join('/'));
}

before(async () => {
    fs.mkdirSync(results, { recursive: true });
    server = http.createServer((req, res) => {
        const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
        const file = name === '/' ? '/index.html' : name;
        if (!pageFiles.has(file)) {
            res.writeHead(404).end();
            return;
        }
        res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
        res.end(fs.readFileSync(path.join(page_dir, file)));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), 'dravik-web-')), {
        executablePath: chromiumPath(),
        headless: true,
        acceptDownloads: true,
        args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'],
    });
});

after(async () => {
    await context?.close();
    server?.close();
});

/* A fresh page, loaded and its module ready, that records its console
** errors, its failures and every request that is not one of its files. */
async function openPage() {
    const page = await context.newPage();
    const problems = [];
    page.on('console', (m) => m.type() === 'error' && problems.push('console: ' + m.text()));
    page.on('pageerror', (e) => problems.push('page error: ' + e.message));
    page.on('request', (r) => {
        const url = new URL(r.url());
        const own = url.origin === origin && (url.pathname === '/' || pageFiles.has(url.pathname));
        if (!own && url.protocol !== 'blob:' && url.protocol !== 'data:') problems.push('request: ' + r.url());
    });
    page.on('requestfailed', (r) => problems.push('failed request: ' + r.url()));
    await page.goto(origin + '/');
    await page.evaluate(() => window.dravikPage.ready);
    page.problems = problems;
    return page;
}

async function closePage(page, shot) {
    await page.screenshot({ path: path.join(results, shot + '.png'), fullPage: true });
    assert.deepEqual(page.problems, []);
    await page.close();
}

/* Drop files on the page as a user drops them from a file manager. */
async function drop(page, files) {
    await page.evaluate((list) => {
        const data = new DataTransfer();
        for (const f of list) data.items.add(new File([new Uint8Array(f.bytes)], f.name));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, files.map((f) => ({ name: f.name, bytes: [...f.bytes] })));
}

/* The download that clicking `selector` gives: its name and bytes. */
async function download(page, selector) {
    const [d] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
    return { name: d.suggestedFilename(), bytes: fs.readFileSync(await d.path()) };
}

/* The findings shown, as "line name severity". */
async function shownFindings(page) {
    return page.$$eval('#findings .finding', (items) => items.map((i) =>
        `${i.closest('.finding-line').dataset.line} ${i.dataset.name} ${i.firstChild.textContent.replace(':', '')}`));
}

async function checked(page) {
    await page.waitForFunction(() => document.getElementById('check-summary').textContent !== '');
}

test('the example converts to its golden bytes in both modes, with dravik\'s message decoded', async () => {
    const page = await openPage();
    await drop(page, [{ name: 'handset.vkp', bytes: example('handset.vkp') }]);
    await checked(page);
    const apply = await download(page, '#convert-apply');
    assert.equal(apply.name, 'handset.bin');
    assert.ok(apply.bytes.equals(example('handset-apply.bin')));
    const restore = await download(page, '#convert-restore');
    assert.equal(restore.name, 'handset.bin');
    assert.ok(restore.bytes.equals(example('handset-restore.bin')));
    const messages = await page.textContent('#messages');
    assert.match(messages, /Файл {2}handset\.bin {2}создан\./);
    /* WebAssembly's vectors run the SSE2 kernel; the portable one, forced,
    ** gives the same bytes. */
    assert.equal((await page.evaluate(() => window.dravikPage.ready)).kernel, 'sse2');
    assert.ok((await page.evaluate(() => window.dravikPage.run('kernel', { kernel: 'portable' }))).forced);
    assert.ok((await download(page, '#convert-apply')).bytes.equals(example('handset-apply.bin')));
    await page.evaluate(() => window.dravikPage.run('kernel', { kernel: 'sse2' }));
    await closePage(page, 'convert');
});

test('the checker\'s example shows its findings on their lines, and the listing', async () => {
    const page = await openPage();
    await page.setInputFiles('#script-file', path.join(root, 'examples/backlight.vkp'));
    await checked(page);
    const expected = example('backlight-check.jsonl').toString().split('\n').filter((l) => l)
        .map((l) => JSON.parse(l)).filter((r) => !r.summary).map((r) => `${r.line} ${r.name} ${r.severity}`);
    assert.deepEqual(await shownFindings(page), expected);
    await page.check('#show-listing');
    await page.waitForFunction(() => !document.getElementById('listing').hidden);
    const listing = await page.textContent('#listing');
    assert.equal(listing, example('backlight-listing.txt').toString());
    await closePage(page, 'check');
});

test('a fix-it applied in the editor removes its finding', async () => {
    const page = await openPage();
    await page.setInputFiles('#script-file', path.join(root, 'examples/backlight.vkp'));
    await checked(page);
    /* The checker's own fix-it: the lower-case digit of line 5 written in
    ** upper case. */
    const target = await page.evaluate(() => {
        const f = window.dravikPage.state.findings.find((x) => x.name === 'lower-case-digit' && x.line === 5);
        return f && f.fix && f.fix.edits && f.fix.edits.length ? `${f.line} ${f.name} ${f.severity}` : '';
    });
    assert.equal(target, '5 lower-case-digit error');
    assert.ok((await shownFindings(page)).includes(target));
    const [line] = target.split(' ');
    await page.evaluate(() => { document.getElementById('check-summary').textContent = ''; });
    await page.click(`#findings .finding-line[data-line="${line}"] button.fix`);
    await checked(page);
    assert.ok(!(await shownFindings(page)).includes(target));
    await closePage(page, 'fix-it');
});

test('a patched image equals dravik-patch\'s; a script with an error leaves no download', async () => {
    const page = await openPage();
    let downloads = 0;
    page.on('download', () => ++downloads);
    await drop(page, [{ name: 'handset.vkp', bytes: example('handset.vkp') },
                      { name: 'handset-fw.bin', bytes: example('handset-fw.bin') }]);
    await checked(page);
    await page.fill('#base', '0x129000');
    await page.click('#dry-run');
    await page.waitForFunction(() => !document.getElementById('dry-run-table').hidden);
    const rows = await page.$$eval('#dry-run-table tbody tr', (trs) => trs.map((tr) => tr.lastChild.textContent));
    assert.deepEqual(rows, ['applies', 'applies', 'applies', 'applies', 'applies']);
    await page.waitForFunction(() => /dry run: nothing written/.test(document.getElementById('messages').textContent));
    assert.equal(await page.textContent('#dry-run-table caption'), 'Dry run');
    await page.screenshot({ path: path.join(results, 'dry-run.png'), fullPage: true });
    const patched = await download(page, '#patch');
    assert.equal(patched.name, 'handset-fw.bin');
    assert.ok(patched.bytes.equals(example('handset-fw-patched.bin')));
    const hex = await download(page, '#export-ihex');
    assert.equal(hex.name, 'handset.hex');
    assert.match(hex.bytes.toString(), /^:[0-9A-F]+\r?\n[\s\S]*:00000001FF\r?\n$/);
    const srec = await download(page, '#export-srec');
    assert.equal(srec.name, 'handset.srec');
    assert.match(srec.bytes.toString(), /^S0[\s\S]*\nS[789][0-9A-F]+\r?\n$/);
    /* The name as the field holds it when the button is pressed, with no
    ** folder. */
    await page.fill('#script-name', 'renamed.vkp');
    assert.equal((await download(page, '#export-ihex')).name, 'renamed.hex');
    await page.fill('#script-name', 'some/folder/handset.vkp');
    const named = await download(page, '#export-srec');
    assert.equal(named.name, 'handset.srec');
    assert.ok(named.bytes.equals(srec.bytes));
    await page.screenshot({ path: path.join(results, 'patch.png'), fullPage: true });

    /* The image patched, put back by Undo. */
    await drop(page, [{ name: 'handset-fw.bin', bytes: example('handset-fw-patched.bin') }]);
    const undone = await download(page, '#undo');
    assert.ok(undone.bytes.equals(example('handset-fw.bin')));

    /* The checker's example has errors: the patch writes nothing, and
    ** the dry run's table says so above its rows, which verify alone. */
    const before_count = downloads;
    await page.setInputFiles('#script-file', path.join(root, 'examples/backlight.vkp'));
    await page.click('#dry-run');
    await page.waitForFunction(() => /the checks found/.test(document.getElementById('messages').textContent));
    assert.equal(await page.textContent('#dry-run-table caption'),
                 'Dry run: a patch would write nothing (the messages say why)');
    await page.evaluate(() => document.getElementById('messages').replaceChildren());
    await page.click('#patch');
    await page.waitForFunction(() => /nothing written|refused/.test(document.getElementById('messages').textContent
        .split('\n').slice(-3).join('\n')));
    await page.waitForTimeout(300);
    assert.equal(downloads, before_count);
    await closePage(page, 'patch-refused');
});

test('a script made from two images turns the old one into the new one', async () => {
    const page = await openPage();
    await page.setInputFiles('#image-file', path.join(root, 'examples/handset-fw.bin'));
    await page.setInputFiles('#new-image-file', path.join(root, 'examples/handset-fw-patched.bin'));
    await page.fill('#base', '0x129000');
    await page.waitForFunction(() => window.dravikPage.state.newImage !== null);
    const script = await download(page, '#make-script');
    assert.equal(script.name, 'handset-fw-patched.vkp');
    await drop(page, [{ name: script.name, bytes: script.bytes }]);
    await checked(page);
    assert.deepEqual((await shownFindings(page)).filter((f) => f.endsWith('error')), []);
    const patched = await download(page, '#patch');
    assert.ok(patched.bytes.equals(example('handset-fw-patched.bin')));

    /* A new image shorter than the old one is refused, as dravik-diff
    ** refuses it: its message on the page, no download. */
    let downloads = 0;
    page.on('download', () => ++downloads);
    await page.setInputFiles('#new-image-file', { name: 'short.bin', mimeType: 'application/octet-stream',
                                                  buffer: example('handset-fw.bin').subarray(0, 100) });
    await page.waitForFunction(() => window.dravikPage.state.newImage.name === 'short.bin');
    await page.click('#make-script');
    await page.waitForFunction(() => /dravik-diff: .*short/.test(document.getElementById('messages').textContent));
    assert.equal(downloads, 0);
    assert.equal(await page.locator('#messages .failure').count() > 0, true);
    await closePage(page, 'make-script');
});

test('a typed script is checked; every control has a label and works from the keyboard', async () => {
    const page = await openPage();
    await page.fill('#editor', '0012A4F0: 0A 0b\n');
    await checked(page);
    assert.deepEqual(await shownFindings(page), ['1 lower-case-digit error']);
    const unlabelled = await page.$$eval('input, textarea, button', (controls) => controls
        .filter((c) => !(c.labels && c.labels.length) && !c.getAttribute('aria-label') && !c.textContent.trim())
        .map((c) => c.id || c.outerHTML));
    assert.deepEqual(unlabelled, []);
    await page.focus('#convert-apply');
    const [d] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.equal(d.suggestedFilename(), 'script.bin');
    /* The line as dravik reads it: 'b' is no digit, and reads as 0. */
    assert.deepEqual([...fs.readFileSync(await d.path())], [0x00]);
    await closePage(page, 'typed');
});

test('a file that cannot be read is told on the page', async () => {
    const page = await openPage();
    await page.evaluate(() => {
        const file = new File(['x'], 'gone.vkp');
        file.arrayBuffer = () => Promise.reject(new DOMException('the file was removed', 'NotReadableError'));
        const data = new DataTransfer();
        data.items.add(file);
        const event = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
        Object.defineProperty(event, 'dataTransfer', { value: { files: [file] } });
        document.body.dispatchEvent(event);
    });
    await page.waitForFunction(() => /Cannot read gone\.vkp/.test(document.getElementById('messages').textContent));
    await closePage(page, 'unreadable');
});

test('an edit keeps the line ends of the script, CR alone among them', async () => {
    const page = await openPage();
    const cases = [
        ['cr.vkp', '0012A4F0: 0A 0B\r0012A4F1: 00 01\r', '0012A4F0: 0A 0B\r0012A4F1: 00 01\r\r'],
        ['lf.vkp', '0012A4F0: 0A 0B\n0012A4F1: 00 01\n', '0012A4F0: 0A 0B\n0012A4F1: 00 01\n\n'],
        ['crlf.vkp', '0012A4F0: 0A 0B\r\n0012A4F1: 00 01\r\n', '0012A4F0: 0A 0B\r\n0012A4F1: 00 01\r\n\r\n'],
    ];
    for (const [name, text, edited] of cases) {
        await drop(page, [{ name, bytes: Buffer.from(text) }]);
        await page.waitForFunction((n) => window.dravikPage.state.script.name === n, name);
        await checked(page);
        /* A line added at the end, as a user types it. */
        await page.focus('#editor');
        await page.keyboard.press('Control+End');
        await page.keyboard.press('Enter');
        const bytes = await page.evaluate(() => String.fromCharCode(...window.dravikPage.state.script.bytes));
        assert.equal(JSON.stringify(bytes), JSON.stringify(edited), name);
    }
    await closePage(page, 'line-ends');
});

test('a dry run of many lines shows the first of them and counts the rest', async () => {
    const page = await openPage();
    /* 3000 lines, the last 1000 past the image's end: 3000 lines of
    ** errors, each with its line and caret. */
    let text = '';
    for (let i = 0; i < 3000; ++i) text += `${i.toString(16).toUpperCase().padStart(8, '0')}: 00 01\r\n`;
    await drop(page, [{ name: 'many.vkp', bytes: Buffer.from(text) }, { name: 'small.bin', bytes: Buffer.alloc(2000) }]);
    await checked(page);
    await page.click('#dry-run');
    await page.waitForFunction(() => /nothing written/.test(document.getElementById('messages').textContent));
    const rows = await page.$$eval('#dry-run-table tbody tr', (trs) => trs.map((tr) => tr.textContent));
    assert.equal(rows.length, 2001);
    assert.equal(rows[2000], '... and 1000 more lines (the report below counts them all)');
    const lines = await page.$$eval('#messages div', (divs) => divs.map((d) => d.textContent));
    assert.equal(lines.length, 1001);
    assert.equal(lines[900], '... 2002 more lines of messages ...');
    assert.deepEqual(lines.slice(-2), ['many.vkp: applied 2000, already applied 0, mismatched 0, invalid 1000, bytes changed 2000',
                                       'dravik-patch: 1000 lines failed: nothing written']);
    await closePage(page, 'many-lines');
});

test('files with names beyond ASCII keep them in every download and message', async () => {
    const page = await openPage();
    await drop(page, [{ name: 'прошивка ü.vkp', bytes: example('handset.vkp') },
                      { name: 'образ.bin', bytes: example('handset-fw.bin') }]);
    await page.waitForFunction(() => window.dravikPage.state.image !== null);
    await checked(page);
    await page.fill('#base', '0x129000');
    assert.equal((await download(page, '#convert-apply')).name, 'прошивка ü.bin');
    const patched = await download(page, '#patch');
    assert.equal(patched.name, 'образ.bin');
    assert.ok(patched.bytes.equals(example('handset-fw-patched.bin')));
    assert.equal((await download(page, '#export-ihex')).name, 'прошивка ü.hex');
    assert.match(await page.textContent('#messages'), /dravik-patch: wrote образ\.bin/);
    await closePage(page, 'names');
});
