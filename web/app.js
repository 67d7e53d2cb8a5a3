/*
** The page: the script in an editor with line numbers, the checker's
** findings under the lines they name with a button for each fix-it, the
** conversion, the patch of an image and the script made from two images.
** Every job runs in the worker (worker.js), which runs the libraries; the
** page only shows what they found and offers what they made as downloads.
**
** The script's bytes are what the tools see: the editor shows them
** decoded (UTF-8 where they are valid UTF-8, else code page 1251), and
** they are made again from the editor's text only when it is edited, with
** the line ends that the script had.  A fix-it edits the bytes themselves.
*/
'use strict';

/* Scripts larger than this are not put in the editor, nor checked at
** once: a text area of tens of megabytes would hold the page up. */
const editorLimit = 2 << 20;

const $ = (id) => document.getElementById(id);
const state = {
    script: { name: 'script.vkp', bytes: new Uint8Array(0), encoding: 'utf-8', lineEnd: '\r\n' },
    image: null,
    newImage: null,
    findings: [],
};

/* The worker and its jobs: each post gives a promise of the job's result. */
const worker = new Worker('worker.js');
const pending = new Map();
let nextJob = 1;
worker.onmessage = (event) => {
    const m = event.data;
    const job = pending.get(m.id);
    if (!job) return;
    if ('progress' in m) {
        $('progress').value = m.progress;
        $('stage').textContent = m.stage;
        return;
    }
    pending.delete(m.id);
    if (pending.size === 0) {
        $('progress').hidden = true;
        $('stage').textContent = '';
    }
    if ('error' in m) job.reject(new Error(m.error)); else job.resolve(m.result);
};
worker.onerror = (event) => {
    event.preventDefault();
    say('The page\'s worker failed: ' + (event.message || 'it could not be loaded'), true);
    for (const job of pending.values()) job.reject(new Error('the worker failed'));
    pending.clear();
};

/* Post a job; the progress bar shows once it has run for half a second. */
function run(op, job, transfer = []) {
    const id = nextJob++;
    setTimeout(() => {
        if (!pending.has(id)) return;
        $('progress').hidden = false;
        if ($('stage').textContent === '') $('stage').textContent = 'working';
    }, 500);
    $('progress').removeAttribute('value');
    return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        worker.postMessage({ ...job, id, op }, transfer);
    });
}

/* A line in the messages, red when it tells a failure. */
function say(text, failure = false) {
    const line = document.createElement('div');
    line.textContent = text;
    if (failure) line.className = 'failure';
    $('messages').append(line);
}

function offerDownload(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

/* Text of a script: UTF-8 where its bytes are, else code page 1251. */
const cp1251 = new TextDecoder('windows-1251');
function decode(bytes) {
    try {
        return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), encoding: 'utf-8' };
    } catch (e) {
        return { text: cp1251.decode(bytes), encoding: 'windows-1251' };
    }
}
let cp1251Bytes = null;
function encode(text, encoding) {
    if (encoding === 'utf-8') return new TextEncoder().encode(text);
    if (!cp1251Bytes) {
        cp1251Bytes = new Map();
        for (let b = 255; b >= 0; --b) cp1251Bytes.set(cp1251.decode(new Uint8Array([b])), b);
    }
    const out = new Uint8Array(text.length);
    let n = 0;
    for (const ch of text) out[n++] = cp1251Bytes.has(ch) ? cp1251Bytes.get(ch) : 0x3F;
    return out.subarray(0, n);
}

/* Where each line begins in `bytes`: a line ends at an LF, a CR LF, or a
** CR with no LF after it, as the checker counts lines. */
function lineStarts(bytes) {
    const starts = [0];
    for (let i = 0; i < bytes.length; ++i) {
        if (bytes[i] === 0x0A || (bytes[i] === 0x0D && bytes[i + 1] !== 0x0A)) {
            if (i + 1 < bytes.length) starts.push(i + 1);
        }
    }
    return starts;
}

function lineText(bytes, starts, line) {
    let end = line < starts.length ? starts[line] : bytes.length;
    const from = starts[line - 1];
    if (end > from && bytes[end - 1] === 0x0A) --end;
    if (end > from && bytes[end - 1] === 0x0D) --end;
    return decode(bytes.subarray(from, end)).text;
}

/* The editor. */
function showLineNumbers() {
    const count = $('editor').value.split('\n').length;
    let numbers = '';
    for (let i = 1; i <= count; ++i) numbers += i + '\n';
    $('gutter').textContent = numbers;
    /* The text area as tall as its text, so that the box around it scrolls
    ** the numbers and the lines together. */
    $('editor').rows = Math.max(16, count + 1);
}

function setScript(name, bytes, check = true) {
    const shown = bytes.length <= editorLimit;
    const { text, encoding } = shown ? decode(bytes) : { text: '', encoding: 'utf-8' };
    const crlf = (text.match(/\r\n/g) || []).length;
    const lf = (text.match(/\n/g) || []).length;
    state.script = { name, bytes, encoding, lineEnd: crlf * 2 >= lf ? '\r\n' : '\n' };
    $('script-name').value = name;
    $('editor').value = text.replace(/\r\n?/g, '\n');
    $('editor').disabled = !shown;
    $('editor-note').textContent = shown
        ? (encoding === 'windows-1251' ? 'Shown as code page 1251 (the script is not UTF-8).' : '')
        : `The script is ${bytes.length} bytes, too large to show in the editor; it converts and checks as it is.`;
    showLineNumbers();
    clearFindings();
    if (check && shown) checkScript();
}

function clearFindings() {
    state.findings = [];
    $('findings').replaceChildren();
    $('check-summary').textContent = '';
    $('listing').hidden = true;
}

let editTimer = 0;
function edited() {
    const s = state.script;
    s.bytes = encode($('editor').value.replace(/\n/g, s.lineEnd), s.encoding);
    showLineNumbers();
    clearTimeout(editTimer);
    editTimer = setTimeout(checkScript, 400);
}

/* The findings under the lines they name. */
function showFindings(findings) {
    state.findings = findings;
    const bytes = state.script.bytes;
    const starts = lineStarts(bytes);
    const byLine = new Map();
    for (const f of findings) {
        if (!byLine.has(f.line)) byLine.set(f.line, []);
        byLine.get(f.line).push(f);
    }
    const box = $('findings');
    box.replaceChildren();
    for (const [line, list] of [...byLine.entries()].sort((a, b) => a[0] - b[0])) {
        const block = document.createElement('div');
        block.className = 'finding-line';
        block.dataset.line = line;
        const head = document.createElement('div');
        const number = document.createElement('span');
        number.textContent = `Line ${line}: `;
        const text = document.createElement('span');
        text.className = 'line';
        text.textContent = line <= starts.length ? lineText(bytes, starts, line) : '';
        head.append(number, text);
        block.append(head);
        for (const f of list) {
            const item = document.createElement('div');
            item.className = 'finding';
            item.dataset.name = f.name;
            const level = document.createElement('span');
            level.className = 'severity-' + f.severity;
            level.textContent = f.severity + ':';
            const where = document.createElement('span');
            where.textContent = ` column ${f.column}: ${f.message} `;
            item.append(level, where);
            if (f.name) {
                const name = document.createElement('span');
                name.className = 'check-name';
                name.textContent = `[-W${f.name}]`;
                item.append(name);
            }
            if (f.fix && f.fix.edits && f.fix.edits.length) {
                const button = document.createElement('button');
                button.type = 'button';
                button.className = 'fix';
                button.textContent = 'Fix: ' + (f.fix.message || 'apply the fix-it');
                button.setAttribute('aria-label', `Fix line ${line}: ${f.fix.message || f.message}`);
                button.onclick = () => applyFix(f.fix);
                item.append(' ', button);
            }
            for (const r of f.related || []) {
                const place = document.createElement('div');
                place.className = 'related';
                place.textContent = `line ${r.line}, column ${r.column}: ${r.message}`;
                item.append(place);
            }
            block.append(item);
        }
        box.append(block);
    }
}

/* Apply a fix-it's edits (line and byte column from 1, end exclusive) to
** the script's bytes, from the last to the first, and check again. */
function applyFix(fix) {
    const bytes = state.script.bytes;
    const starts = lineStarts(bytes);
    const at = (line, column) => (line <= starts.length ? starts[line - 1] : bytes.length) + column - 1;
    const edits = fix.edits.map((e) => ({ from: at(e.line, e.column), to: at(e.end_line, e.end_column),
                                          text: encode(e.text, state.script.encoding) }))
        .sort((a, b) => b.from - a.from);
    let out = bytes;
    for (const e of edits) {
        const next = new Uint8Array(out.length - (e.to - e.from) + e.text.length);
        next.set(out.subarray(0, e.from), 0);
        next.set(e.text, e.from);
        next.set(out.subarray(e.to), e.from + e.text.length);
        out = next;
    }
    setScript(state.script.name, out);
    say(`Applied the fix-it: ${fix.message || 'edit'}.`);
}

function scriptJob() {
    state.script.name = $('script-name').value || 'script.vkp';
    return { name: state.script.name, bytes: state.script.bytes.slice().buffer };
}

async function checkScript() {
    try {
        const result = await run('check', { script: scriptJob() });
        const findings = result.text.split('\n').filter((l) => l).map((l) => JSON.parse(l))
            .filter((r) => !r.summary);
        showFindings(findings);
        $('check-summary').textContent = result.messages.trim();
        if ($('show-listing').checked) await showListing();
    } catch (e) {
        say('The check failed: ' + e.message, true);
    }
}

async function showListing() {
    const result = await run('check', { script: scriptJob(), listing: true });
    $('listing').textContent = result.text;
    $('listing').hidden = false;
}

/* dravik's own message, code page 1251, with the name in it. */
function dravikSays(bytes, name) {
    return cp1251.decode(bytes).replace('%s', name).trim();
}

async function convert(restore) {
    try {
        const result = await run('convert', { ...scriptJob(), restore });
        if (result.failed) {
            say(dravikSays(result.message, result.name), true);
            return;
        }
        offerDownload(result.name, result.bytes);
        say(dravikSays(result.message, result.name));
    } catch (e) {
        say('The conversion failed: ' + e.message, true);
    }
}

function needImage(second = false) {
    if (!state.image || (second && !state.newImage)) {
        say(second ? 'Choose the old image and the new image first.' : 'Choose an image first.', true);
        return false;
    }
    return true;
}

/* The image's first address, hexadecimal as --base takes it. */
const base = () => $('base').value.trim() || '0';
const imageJob = (image) => ({ name: image.name, bytes: image.bytes.slice().buffer });

function showMessages(result) {
    for (const line of result.messages.split('\n').filter((l) => l)) say(line, result.status !== 0);
}

async function dryRun() {
    if (!needImage()) return;
    try {
        const table = await run('table', { image: imageJob(state.image), script: scriptJob(), base: base() });
        const body = $('dry-run-table').tBodies[0];
        body.replaceChildren();
        for (const row of table.rows) {
            const tr = document.createElement('tr');
            tr.className = 'verdict-' + row.verdict.replace(/ /g, '-');
            for (const cell of [row.line, row.address, row.old, row.new, row.verdict]) {
                const td = document.createElement('td');
                td.textContent = cell;
                tr.append(td);
            }
            body.append(tr);
        }
        $('dry-run-table').hidden = false;
        showMessages(await run('patch', { image: imageJob(state.image), script: scriptJob(), base: base(), dryRun: true }));
    } catch (e) {
        say('The dry run failed: ' + e.message, true);
    }
}

async function patch(restore) {
    if (!needImage()) return;
    try {
        const result = await run('patch', { image: imageJob(state.image), script: scriptJob(), base: base(), restore });
        showMessages(result);
        if (result.bytes) offerDownload(state.image.name, result.bytes);
    } catch (e) {
        say('The patch failed: ' + e.message, true);
    }
}

async function exportScript(srec) {
    try {
        const output = state.script.name.replace(/\.[^./]*$/, '') + (srec ? '.srec' : '.hex');
        const result = await run('export', { script: scriptJob(), srec, output });
        showMessages(result);
        if (result.bytes) offerDownload(output, result.bytes);
    } catch (e) {
        say('The export failed: ' + e.message, true);
    }
}

async function makeScript() {
    if (!needImage(true)) return;
    try {
        const output = state.newImage.name.replace(/\.[^./]*$/, '') + '.vkp';
        const result = await run('diff', { old: imageJob(state.image), new: imageJob(state.newImage), base: base(),
                                           output });
        showMessages(result);
        if (result.bytes) offerDownload(output, result.bytes);
    } catch (e) {
        say('Making the script failed: ' + e.message, true);
    }
}

/* Files from the dialogs and from a drop. */
async function readFile(file) {
    try {
        return new Uint8Array(await file.arrayBuffer());
    } catch (e) {
        say(`Cannot read ${file.name}: ${e.message || 'the browser refused it'}`, true);
        return null;
    }
}

async function takeScript(file) {
    const bytes = await readFile(file);
    if (bytes) setScript(file.name, bytes);
}

async function takeImage(file, second) {
    const bytes = await readFile(file);
    if (!bytes) return;
    state[second ? 'newImage' : 'image'] = { name: file.name, bytes };
    if (!second) $('image-info').textContent = `${file.name}, ${bytes.length} bytes`;
}

const looksLikeScript = (file) => /\.(vkp|txt|pat)$/i.test(file.name);

document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', async (event) => {
    event.preventDefault();
    const files = [...event.dataTransfer.files];
    /* The first image dropped is the image; a second one in the same
    ** drop is the new image of a script to be made. */
    let images = 0;
    for (const file of files) {
        if (looksLikeScript(file)) await takeScript(file);
        else await takeImage(file, images++ === 1);
    }
});

$('script-file').onchange = (e) => e.target.files[0] && takeScript(e.target.files[0]);
$('image-file').onchange = (e) => e.target.files[0] && takeImage(e.target.files[0], false);
$('new-image-file').onchange = (e) => e.target.files[0] && takeImage(e.target.files[0], true);
$('editor').addEventListener('input', edited);
$('editor').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) checkScript();
});
$('check').onclick = checkScript;
$('show-listing').onchange = (e) => (e.target.checked ? showListing() : ($('listing').hidden = true));
$('convert-apply').onclick = () => convert(false);
$('convert-restore').onclick = () => convert(true);
$('dry-run').onclick = dryRun;
$('patch').onclick = () => patch(false);
$('undo').onclick = () => patch(true);
$('export-ihex').onclick = () => exportScript(false);
$('export-srec').onclick = () => exportScript(true);
$('make-script').onclick = makeScript;
window.addEventListener('error', (event) => say('The page failed: ' + event.message, true));
window.addEventListener('unhandledrejection', (event) => {
    event.preventDefault();
    say('The page failed: ' + (event.reason && event.reason.message), true);
});

/* For the tests: the page's state and the rendering of findings. */
window.dravikPage = { state, showFindings, run, ready: run('info', {}) };
