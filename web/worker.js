/*
** The page's worker: it loads the WebAssembly module (dravik.js and
** dravik.wasm, the libraries behind dravik_web.cpp) and runs each job
** that the page posts, so that the page stays responsive however long a
** job takes.  A job's files are written to the module's file system in
** memory under /job, the routine is called with their names, and what it
** wrote is read back, posted to the page and removed.
**
** A message from the page is {id, op, ...}; the answer is {id, result}
** or {id, error}, with {id, progress, stage} on the way.
*/
'use strict';

importScripts('dravik.js');

const ready = dravikModule({ print: () => {}, printErr: () => {} });
const utf8 = new TextDecoder('utf-8');

function progress(id, fraction, stage) {
    postMessage({ id, progress: fraction, stage });
}

/* The bytes at `ptr` of `size`, as a copy. */
function heapCopy(M, ptr, size) {
    return M.HEAPU8.slice(ptr, ptr + size);
}

function told(M) {
    return {
        text: utf8.decode(M.HEAPU8.subarray(M._web_text(), M._web_text() + M._web_text_size())),
        messages: utf8.decode(M.HEAPU8.subarray(M._web_messages(), M._web_messages() + M._web_messages_size())),
    };
}

/* A file's own name as the tools' messages give it: what follows its last
** slash (a name from a browser has none, but a pasted one may). */
function baseName(name) {
    return String(name).replace(/^.*\//, '') || 'script';
}

/* Write the files of a job under /job, each under its own name (a second
** of the same name in a folder of its own), and call `run` with their
** paths; everything under /job is removed afterwards. */
function withFiles(M, files, run, outputs = []) {
    const FS = M.FS;
    const made = [];
    try {
        FS.mkdir('/job');
    } catch (e) { /* there from an earlier job */ }
    FS.chdir('/job');
    try {
        const paths = files.map((f, i) => {
            let path = baseName(f.name);
            if (made.includes(path)) {
                FS.mkdir('/job/' + i);
                made.push(String(i));
                path = i + '/' + path;
            }
            FS.writeFile(path, new Uint8Array(f.bytes));
            made.push(path);
            return path;
        });
        return run(paths);
    } finally {
        for (const path of [...outputs, ...made.reverse()]) {
            try {
                if (FS.isDir(FS.stat(path).mode)) FS.rmdir(path); else FS.unlink(path);
            } catch (e) { /* not made */ }
        }
    }
}

/* The output file `path` of a run, or null when it was not written. */
function output(M, path) {
    try {
        return M.FS.readFile(path);
    } catch (e) {
        return null;
    }
}

const jobs = {
    info(M) {
        return { kernel: M.UTF8ToString(M._web_kernel()) };
    },
    kernel(M, job) {
        return { forced: M.ccall('web_force_kernel', 'number', ['string'], [job.kernel]) === 1,
                 kernel: M.UTF8ToString(M._web_kernel()) };
    },
    /* dravik's conversion of one script, in the block that it loads:
    ** the script's bytes and its slack of zeros. */
    convert(M, job) {
        const name = baseName(job.name);
                const size = job.bytes.byteLength;
        const slack = M._web_slack();
        /* dravik's message `which` (code page 1251, "%s" for the name). */
        const message = (which) => {
            const at = M._web_dravik_message(which);
            return heapCopy(M, at, M.HEAPU8.indexOf(0, at) - at);
        };
        const block = size + slack <= 0x7fffffff ? M._malloc(size + slack) : 0;
        if (block === 0) return { failed: true, message: message(1), name };
        try {
            progress(job.id, 0.1, 'reading');
            M.HEAPU8.set(new Uint8Array(job.bytes), block);
            M.HEAPU8.fill(0, block + size, block + size + slack);
            progress(job.id, 0.3, 'converting');
            const started = performance.now();
            const count = M._web_convert(block, job.restore ? 1 : 0) >>> 0;
            const took = performance.now() - started;
            const bytes = heapCopy(M, block, count);
            const outName = M.UTF8ToString(M.ccall('web_output_name', 'number', ['string'], [name]));
            return { bytes, took, message: message(0), name: outName };
        } finally {
            M._free(block);
        }
    },
    check(M, job) {
        return withFiles(M, [job.script], ([path]) => {
            const status = M.ccall('web_check', 'number', ['string', 'number'], [path, job.listing ? 1 : 0]);
            return { status, ...told(M) };
        });
    },
    table(M, job) {
        return withFiles(M, [job.image, job.script], ([image, script]) => {
            const status = M.ccall('web_table', 'number', ['string', 'string', 'string', 'number'],
                                   [image, script, job.base, job.restore ? 1 : 0]);
            const rows = told(M).text.split('\n').filter((l) => l).map((l) => JSON.parse(l));
            return { status, rows };
        });
    },
    patch(M, job) {
        return withFiles(M, [job.image, job.script], ([image, script]) => {
            const status = M.ccall('web_patch', 'number', ['string', 'string', 'string', 'number', 'number'],
                                   [image, script, job.base, job.restore ? 1 : 0, job.dryRun ? 1 : 0]);
            /* The image is replaced as dravik-patch replaces it; one that
            ** it left as it was ("unchanged") is not offered again. */
            const bytes = status === 0 && !job.dryRun ? output(M, image) : null;
            const input = new Uint8Array(job.image.bytes);
            const same = bytes && bytes.length === input.length && bytes.every((b, i) => b === input[i]);
            return { status, ...told(M), bytes: same ? null : bytes };
        });
    },
    export(M, job) {
        return withFiles(M, [job.script], ([script]) => {
            const status = M.ccall('web_export', 'number', ['string', 'string', 'number'],
                                   [script, job.output, job.srec ? 1 : 0]);
            return { status, ...told(M), bytes: status === 0 ? output(M, job.output) : null };
        }, [job.output]);
    },
    diff(M, job) {
        return withFiles(M, [job.old, job.new], ([oldImage, newImage]) => {
            const status = M.ccall('web_diff', 'number', ['string', 'string', 'string', 'string'],
                                   [oldImage, newImage, job.output, job.base]);
            return { status, ...told(M), bytes: status === 0 ? output(M, job.output) : null };
        }, [job.output]);
    },
};

onmessage = async (event) => {
    const job = event.data;
    try {
        const M = await ready;
        const result = jobs[job.op](M, job);
        const transfer = result && result.bytes ? [result.bytes.buffer] : [];
        postMessage({ id: job.id, result }, transfer);
    } catch (e) {
        const text = e instanceof Error ? e.message : typeof e === 'number' ? 'the module failed (' + e + ')' : String(e);
        postMessage({ id: job.id, error: /memory|allocat/i.test(text) ? 'not enough memory for this file: ' + text : text });
    }
};
