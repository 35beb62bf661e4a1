// Loads the MicroPython WebAssembly port with the few changes the test board needs, without touching
// the installed package:
//  - the wasm memory is made shared, so the line-reader thread can raise a keyboard interrupt while
//    the interpreter is busy in a loop that never calls out to JavaScript (`while True: pass`);
//  - the `mp_js_ticks_ms` import goes through a hook, which lets busy waits (`time.sleep`) yield the
//    core and end early once an interrupt is pending;
//  - errno values crossing the system-call boundary are turned from WASI numbers into the numbers an
//    ESP32 reports, so board programs see OSError 2 for a missing file, 17 for an existing one...
// Every textual patch must match exactly as often as expected; a different package version fails
// loudly at start instead of misbehaving later.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PACKAGE_DIR = path.join(HERE, "node_modules", "@micropython", "micropython-webassembly-pyscript");

// Largest wasm memory the board may grow to, in 64 KiB pages. A shared memory needs a maximum; 256 MiB
// leaves room for the interpreter heap and the heaps that soft resets leave behind.
const MAX_MEMORY_PAGES = 4096;

// WASI errno -> Linux/ESP32 errno, for every code the file system layer can produce.
export const WASI_TO_BOARD_ERRNO = new Map([
    [63, 1], // EPERM
    [44, 2], // ENOENT
    [29, 5], // EIO
    [8, 9], // EBADF
    [6, 11], // EAGAIN
    [48, 12], // ENOMEM
    [2, 13], // EACCES
    [10, 16], // EBUSY
    [20, 17], // EEXIST
    [75, 18], // EXDEV
    [43, 19], // ENODEV
    [54, 20], // ENOTDIR
    [31, 21], // EISDIR
    [28, 22], // EINVAL
    [33, 24], // EMFILE
    [22, 27], // EFBIG
    [51, 28], // ENOSPC
    [70, 29], // ESPIPE
    [69, 30], // EROFS
    [37, 36], // ENAMETOOLONG
    [52, 38], // ENOSYS
    [55, 39], // ENOTEMPTY
    [32, 40], // ELOOP
    [58, 95], // EOPNOTSUPP
]);
const BOARD_EIO = 5;

function boardErrno(wasiErrno) {
    return WASI_TO_BOARD_ERRNO.get(wasiErrno) ?? BOARD_EIO;
}

function replaceExactly(source, from, to, expectedCount) {
    const parts = source.split(from);
    if (parts.length - 1 !== expectedCount) {
        throw new Error(`micropython.mjs: expected ${expectedCount} of ${JSON.stringify(from)}, found ${parts.length - 1}`);
    }
    return parts.join(to);
}

function patchModuleSource(source) {
    let s = source;
    // Loaded from a data: URL, so the module must still find its own directory by the real path.
    s = replaceExactly(s, "import.meta.url", JSON.stringify(pathToFileURL(path.join(PACKAGE_DIR, "micropython.mjs")).href), 4);
    s = replaceExactly(s, "var wasmBinary,", "var wasmBinary=globalThis.__boardWasmBinary,", 1);
    s = replaceExactly(s, "wasmMemory=wasmExports.memory,", "wasmMemory=globalThis.__boardWasmMemory=wasmExports.memory,", 1);
    // TextDecoder refuses views of shared memory.
    s = replaceExactly(s, "UTF8Decoder.decode(heapOrArray.subarray(idx,endPtr))", "UTF8Decoder.decode(heapOrArray.slice(idx,endPtr))", 1);
    s = replaceExactly(s, "mp_js_ticks_ms:()=>Date.now()-MP_JS_EPOCH", "mp_js_ticks_ms:()=>globalThis.__boardTicksMs(Date.now()-MP_JS_EPOCH)", 1);
    const guard = '"ErrnoError"!==e.name)throw e;';
    s = s.split(guard + "return-e.errno").join(guard + "return-globalThis.__boardErrno(e.errno)");
    s = s.split(guard + "return e.errno").join(guard + "return globalThis.__boardErrno(e.errno)");
    if (s.includes(guard + "return-e.errno") || !s.includes("__boardErrno")) {
        throw new Error("micropython.mjs: system-call error returns not found");
    }
    return s;
}

// --- a little wasm reading: sections, the memory limits, and the bodies of two exported functions ---

class Reader {
    constructor(bytes, pos = 0) {
        this.b = bytes;
        this.p = pos;
    }
    u8() {
        return this.b[this.p++];
    }
    uleb() {
        let result = 0;
        let shift = 0;
        let byte;
        do {
            byte = this.b[this.p++];
            result += (byte & 0x7f) * 2 ** shift;
            shift += 7;
        } while (byte & 0x80);
        return result;
    }
    sleb32() {
        let result = 0;
        let shift = 0;
        let byte;
        do {
            byte = this.b[this.p++];
            result |= (byte & 0x7f) << shift;
            shift += 7;
        } while (byte & 0x80);
        if (shift < 32 && byte & 0x40) {
            result |= -1 << shift;
        }
        return result | 0;
    }
    name() {
        const len = this.uleb();
        const text = Buffer.from(this.b.subarray(this.p, this.p + len)).toString("utf8");
        this.p += len;
        return text;
    }
}

function sections(bytes) {
    const found = new Map();
    const r = new Reader(bytes, 8);
    while (r.p < bytes.length) {
        const id = r.u8();
        const len = r.uleb();
        if (id !== 0) {
            found.set(id, { start: r.p, end: r.p + len });
        }
        r.p += len;
    }
    return found;
}

function importedFunctionCount(bytes, secs) {
    const r = new Reader(bytes, secs.get(2).start);
    let functions = 0;
    const count = r.uleb();
    for (let i = 0; i < count; i++) {
        r.name();
        r.name();
        const kind = r.u8();
        if (kind === 0) {
            r.uleb();
            functions++;
        } else if (kind === 1) {
            r.u8();
            const flags = r.uleb();
            r.uleb();
            if (flags & 1) r.uleb();
        } else if (kind === 2) {
            const flags = r.uleb();
            r.uleb();
            if (flags & 1) r.uleb();
        } else if (kind === 3) {
            r.u8();
            r.u8();
        } else {
            throw new Error(`wasm: unknown import kind ${kind}`);
        }
    }
    return functions;
}

// Makes the module's own memory shared with a fixed maximum. The limits are rewritten in place when
// the encoding fits, so no offsets elsewhere in the file change.
function shareMemory(bytes, secs) {
    const r = new Reader(bytes, secs.get(5).start);
    if (r.uleb() !== 1) throw new Error("wasm: expected one memory");
    const flagsAt = r.p;
    const flags = r.u8();
    r.uleb(); // minimum
    if (!(flags & 1)) throw new Error("wasm: memory without a maximum");
    const maxAt = r.p;
    r.uleb();
    const maxLen = r.p - maxAt;
    if (maxLen < 3) throw new Error("wasm: memory maximum encoding too short to rewrite");
    const patched = new Uint8Array(bytes);
    patched[flagsAt] = flags | 2;
    let value = MAX_MEMORY_PAGES;
    for (let i = 0; i < maxLen; i++) {
        patched[maxAt + i] = (value & 0x7f) | (i < maxLen - 1 ? 0x80 : 0);
        value >>>= 7;
    }
    return patched;
}

// Decodes the body of a small exported leaf function into a list of instructions the line-reader
// thread can replay against the shared memory (see runLeafFunction). Only the handful of
// instructions such functions are made of is accepted.
function leafFunction(bytes, secs, exportName) {
    const importedFns = importedFunctionCount(bytes, secs);
    const ex = new Reader(bytes, secs.get(7).start);
    let fnIndex = -1;
    for (let i = 0, n = ex.uleb(); i < n; i++) {
        const name = ex.name();
        const kind = ex.u8();
        const index = ex.uleb();
        if (name === exportName && kind === 0) fnIndex = index;
    }
    if (fnIndex < importedFns) throw new Error(`wasm: export ${exportName} not found`);
    const code = new Reader(bytes, secs.get(10).start);
    const bodies = code.uleb();
    for (let i = 0; i < bodies; i++) {
        const size = code.uleb();
        if (i !== fnIndex - importedFns) {
            code.p += size;
            continue;
        }
        const end = code.p + size;
        const r = new Reader(bytes, code.p);
        if (r.uleb() !== 0) throw new Error(`wasm: ${exportName} has locals`);
        const ops = [];
        while (r.p < end) {
            const op = r.u8();
            switch (op) {
                case 0x41: ops.push(["const", r.sleb32()]); break;
                case 0x6a: ops.push(["add"]); break;
                case 0x46: ops.push(["eq"]); break;
                case 0x47: ops.push(["ne"]); break;
                case 0x28: r.uleb(); ops.push(["load32", r.uleb()]); break;
                case 0x2f: r.uleb(); ops.push(["load16u", r.uleb()]); break;
                case 0x36: r.uleb(); ops.push(["store32", r.uleb()]); break;
                case 0x3b: r.uleb(); ops.push(["store16", r.uleb()]); break;
                case 0x02:
                    if (r.u8() !== 0x40) throw new Error(`wasm: ${exportName}: block with a result`);
                    ops.push(["block"]);
                    break;
                case 0x0d: ops.push(["br_if", r.uleb()]); break;
                case 0x0b: ops.push(["end"]); break;
                default: throw new Error(`wasm: ${exportName}: unexpected opcode 0x${op.toString(16)}`);
            }
        }
        return ops;
    }
    throw new Error(`wasm: body of ${exportName} not found`);
}

// Replays a decoded leaf function on the shared memory; returns the value left on the stack, if any.
export function runLeafFunction(ops, buffer) {
    const i32 = new Int32Array(buffer);
    const i16 = new Int16Array(buffer);
    const view = new DataView(buffer);
    const stack = [];
    for (let pc = 0; pc < ops.length; pc++) {
        const [op, arg] = ops[pc];
        switch (op) {
            case "const": stack.push(arg); break;
            case "add": { const b = stack.pop(); stack.push((stack.pop() + b) | 0); break; }
            case "eq": { const b = stack.pop(); stack.push(stack.pop() === b ? 1 : 0); break; }
            case "ne": { const b = stack.pop(); stack.push(stack.pop() !== b ? 1 : 0); break; }
            case "load32": {
                const at = (stack.pop() >>> 0) + arg;
                stack.push(at % 4 === 0 ? Atomics.load(i32, at / 4) : view.getInt32(at, true));
                break;
            }
            case "load16u": {
                const at = (stack.pop() >>> 0) + arg;
                stack.push((at % 2 === 0 ? Atomics.load(i16, at / 2) : view.getInt16(at, true)) & 0xffff);
                break;
            }
            case "store32": {
                const value = stack.pop();
                const at = (stack.pop() >>> 0) + arg;
                if (at % 4 === 0) Atomics.store(i32, at / 4, value);
                else view.setInt32(at, value, true);
                break;
            }
            case "store16": {
                const value = stack.pop();
                const at = (stack.pop() >>> 0) + arg;
                if (at % 2 === 0) Atomics.store(i16, at / 2, value);
                else view.setInt16(at, value, true);
                break;
            }
            case "block": break;
            case "br_if": {
                if (stack.pop() !== 0) {
                    // Only forward branches out of plain blocks occur: skip to the matching end.
                    let depth = arg + 1;
                    while (depth > 0 && ++pc < ops.length) {
                        if (ops[pc][0] === "block") depth++;
                        else if (ops[pc][0] === "end") depth--;
                    }
                }
                break;
            }
            case "end": break;
        }
    }
    return stack.length ? stack[stack.length - 1] : undefined;
}

// The address of the main thread's pending exception: the one word the keyboard-interrupt routine
// stores a non-zero value to (the other stores clear the traceback and set the scheduler state).
function pendingExceptionAddress(ops) {
    const stores = [];
    const stack = [];
    for (const [op, arg] of ops) {
        if (op === "const") stack.push(arg);
        else if (op === "add") { const b = stack.pop(); stack.push((stack.pop() + b) | 0); }
        else if (op === "store32") {
            const value = stack.pop();
            stores.push({ at: (stack.pop() >>> 0) + arg, value });
        } else if (op === "block") break;
    }
    const nonZero = stores.filter((s) => s.value !== 0);
    if (nonZero.length !== 1) throw new Error("wasm: cannot find the pending-exception slot");
    return nonZero[0].at;
}

// Loads the interpreter. `stdout` takes one byte at a time (the board's standard error goes the same
// way, as on a UART); `ticksMs(base)` returns the millisecond clock the interpreter sees.
export async function loadInterpreter({ stdout, ticksMs }) {
    const wasmBytes = new Uint8Array(fs.readFileSync(path.join(PACKAGE_DIR, "micropython.wasm")));
    const secs = sections(wasmBytes);
    const interruptOps = leafFunction(wasmBytes, secs, "mp_sched_keyboard_interrupt");
    const interruptCharOps = leafFunction(wasmBytes, secs, "mp_hal_get_interrupt_char");
    const pendingAddress = pendingExceptionAddress(interruptOps);

    globalThis.__boardWasmBinary = shareMemory(wasmBytes, secs);
    globalThis.__boardTicksMs = ticksMs;
    globalThis.__boardErrno = boardErrno;
    const source = patchModuleSource(fs.readFileSync(path.join(PACKAGE_DIR, "micropython.mjs"), "utf8"));
    const { loadMicroPython } = await import("data:text/javascript;base64," + Buffer.from(source).toString("base64"));
    const mp = await loadMicroPython({
        stdout: (bytes) => stdout(bytes[0]),
        stderr: (bytes) => stdout(bytes[0]),
        linebuffer: false,
    });
    const memory = globalThis.__boardWasmMemory;
    if (!(memory.buffer instanceof SharedArrayBuffer)) throw new Error("wasm memory is not shared");
    return { mp, memory, interruptOps, interruptCharOps, pendingAddress };
}
