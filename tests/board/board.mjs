// The test board: the real MicroPython interpreter (WebAssembly build) behaving like an ESP32 on a
// serial line. Standard input and output are the line (a pseudo-terminal master); nothing but board
// output is ever written to them. Diagnostics go to standard error and to the --log file.
//
//   node board.mjs [--files DIR] [--window N] [--no-raw-paste] [--old-firmware] [--baud N]
//                  [--no-statvfs] [--flash-kib N] [--mip-no-wifi] [--stats FILE] [--log FILE]
//                  [--ready-fd N]
//
// --files DIR     host directory that is the board's flash file system "/" (default: a fresh
//                 temporary directory holding boot.py)
// --window N      raw-paste flow-control window the board announces (default 256)
// --no-raw-paste  answer a raw-paste request with "R\x00", so the host uses the classic raw exchange
// --old-firmware  a firmware older than raw-paste: the request is ordinary raw input, whose Ctrl-A
//                 re-enters the raw REPL and prints the banner and prompt again
// --baud N        carry N/10 bytes per second in each direction (default: as fast as possible)
// --no-statvfs    a firmware without os.statvfs
// --flash-kib N   size of the flash file system in KiB, a multiple of 4 (default 2048); writes
//                 beyond it fail with ENOSPC
// --mip-no-wifi   the package installer fails like a board without a network connection
// --stats FILE    append one line per program run through the raw REPL ("run"), one per raw-paste
//                 transfer the board ended early ("early") and one per transfer that sent bytes
//                 beyond the granted window ("overrun")
// --log FILE      append diagnostics here
// --ready-fd N    write "ready\n" to this descriptor once the board takes input, then close it
//
// What happens on the line follows the firmware: the friendly REPL echoes and prompts, the raw REPL
// and soft reset are the interpreter's own, Ctrl-C interrupts a running program. Two things are
// done here because the WebAssembly port cannot: raw-paste mode (its own implementation waits for
// input it can never get) and soft reset (the interpreter is re-initialised in place). The output is
// "cooked" like a UART console's: a line feed the interpreter prints goes out as CR LF.
// The start-up banner is not sent: a real board prints it long before anyone opens the port.
//
// input() reads an echoed line from the line (the port's own stdin would block for ever); reading
// sys.stdin directly is not supported.
//
// Three threads: this one runs the interpreter; line_receiver.mjs reads the line (and raises the
// keyboard interrupt while a program runs); line_transmitter.mjs writes what the board prints.
// A known difference from the firmware: Ctrl-C during a time.sleep() at the top level of a program
// gives "KeyboardInterrupt: " without the traceback lines above it, because this port's sleep does
// not check for pending interrupts itself; inside any loop the traceback is complete.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";
import { FLASH_BLOCK_BYTES, createHostFs } from "./host_fs.mjs";
import { loadInterpreter } from "./interpreter.mjs";
import { CTL, LINE_CLOSED, LINE_OPEN, RX_BYTES, TX_BYTES } from "./shared_state.mjs";

const startedAt = performance.now();
const HERE = path.dirname(fileURLToPath(import.meta.url));

const CTRL_A = 0x01;
const CTRL_C = 0x03;
const CTRL_D = 0x04;
const CTRL_E = 0x05;
const FORCED_EXIT = 0x100; // what the REPL returns when it asks for a soft reset
const RAW_BANNER = "raw REPL; CTRL-B to exit\r\n>";
const SOFT_REBOOT = "MPY: soft reboot\r\n";
const DEFAULT_BOOT_PY = "# boot.py: runs on every start of the board, before main.py\n";
const DAY_MS = 86400000;
const SYNTAX_CHECK_BYTES = 128; // how much more of a raw-paste program must arrive before it is compiled again

// Whatever happens, never print on the line by accident.
console.log = console.error;
console.info = console.error;

function parseOptions(argv) {
    const options = {
        files: "",
        window: 256,
        rawPaste: true,
        oldFirmware: false,
        baud: 0,
        statvfs: true,
        flashKib: 2048,
        mipWifi: true,
        stats: "",
        log: "",
        readyFd: -1,
    };
    const number = (i, name) => {
        const value = Number(argv[i]);
        if (!Number.isInteger(value) || value < 0) throw new Error(`${name} needs a whole number`);
        return value;
    };
    for (let i = 0; i < argv.length; i++) {
        switch (argv[i]) {
            case "--files": options.files = argv[++i]; break;
            case "--window": options.window = number(++i, "--window"); break;
            case "--no-raw-paste": options.rawPaste = false; break;
            case "--old-firmware": options.oldFirmware = true; break;
            case "--baud": options.baud = number(++i, "--baud"); break;
            case "--no-statvfs": options.statvfs = false; break;
            case "--flash-kib": options.flashKib = number(++i, "--flash-kib"); break;
            case "--mip-no-wifi": options.mipWifi = false; break;
            case "--stats": options.stats = argv[++i]; break;
            case "--log": options.log = argv[++i]; break;
            case "--ready-fd": options.readyFd = number(++i, "--ready-fd"); break;
            default: throw new Error(`unknown option ${argv[i]}`);
        }
    }
    if (options.window < 1 || options.window > 0xffff) throw new Error("--window must be 1..65535");
    if (options.flashKib < 12 || options.flashKib % 4 !== 0) throw new Error("--flash-kib must be a multiple of 4, at least 12");
    return options;
}

const options = parseOptions(process.argv.slice(2));

function log(message) {
    // The interpreter's module is loaded from a data: URL; keep its text out of stack traces.
    const text = String(message).replace(/data:text\/javascript;base64,[A-Za-z0-9+/=]+/g, "micropython.mjs");
    const line = `[board ${process.pid}] ${text}\n`;
    if (options.log) fs.appendFileSync(options.log, line);
    else process.stderr.write(line);
}

// --- the transmit side of the line ---

const control = new SharedArrayBuffer(CTL.COUNT * 4);
const ctl = new Int32Array(control);
const rx = new SharedArrayBuffer(RX_BYTES);
const tx = new SharedArrayBuffer(TX_BYTES);

// Queues bytes for the transmitter thread (line_transmitter.mjs).
class LineOut {
    constructor() {
        this.data = new Uint8Array(tx);
        this.written = 0;
        this.lastWasCr = false;
    }

    // A console byte: a bare line feed goes out as CR LF.
    push(byte) {
        if (byte === 0x0a && !this.lastWasCr) this.put(0x0d);
        this.put(byte);
        this.lastWasCr = byte === 0x0d;
    }

    text(s) {
        for (const byte of Buffer.from(s, "latin1")) this.push(byte);
    }

    // Protocol bytes, sent exactly as given.
    raw(bytes) {
        for (const byte of bytes) this.put(byte);
        this.lastWasCr = false;
    }

    put(byte) {
        let read = Atomics.load(ctl, CTL.TX_READ);
        while (this.written - read >= TX_BYTES) {
            Atomics.wait(ctl, CTL.TX_READ, read, 100);
            read = Atomics.load(ctl, CTL.TX_READ);
        }
        this.data[this.written % TX_BYTES] = byte;
        this.written++;
        Atomics.store(ctl, CTL.TX_WRITE, this.written);
        // The transmitter sleeps only once it has sent everything. Looking at its progress after
        // publishing this byte (not before) guarantees that either it sees the byte or we wake it.
        if (Atomics.load(ctl, CTL.TX_READ) === this.written - 1) Atomics.notify(ctl, CTL.TX_WRITE);
    }
}

const line = new LineOut();

// --- the interpreter and what it prints ---

let outputCount = 0; // bytes the interpreter has printed, to tell whether a step printed anything
let tail = ""; // the last bytes it printed, to follow the REPL's mode from its prompts
let capture = null; // when set, what the interpreter prints goes here instead of onto the line
let skipOk = 0; // bytes of the classic path's "OK" still to drop after a raw-paste transfer

function onInterpreterByte(byte) {
    if (skipOk > 0) {
        if (byte === "OK".charCodeAt(2 - skipOk)) {
            skipOk--;
            return;
        }
        skipOk = 0;
    }
    outputCount++;
    tail = (tail + String.fromCharCode(byte)).slice(-32);
    if (capture) capture.push(byte);
    else line.push(byte);
}

let interp = null;
let builtinRoot = null; // the virtual file system's own root, holding the Python files of this board
let flashRoot = null; // the board's flash: a host directory
let pendingView = null;
let ticksOffset = 0;
let lastTicksCall = 0;

// The interpreter's millisecond clock. Busy waits (time.sleep) call it in a tight loop: those calls
// sleep a millisecond so a sleeping board does not burn a core, and while a keyboard interrupt is
// pending the clock jumps a day ahead on every call so the wait ends and the interrupt is raised.
function ticksMs(base) {
    if (pendingView && Atomics.load(pendingView, interp.pendingAddress / 4) !== 0) {
        ticksOffset += DAY_MS;
    }
    const now = performance.now();
    if (now - lastTicksCall < 0.5) {
        Atomics.wait(ctl, CTL.INTERRUPTS, Atomics.load(ctl, CTL.INTERRUPTS), 1);
    }
    lastTicksCall = performance.now();
    return base + ticksOffset;
}

function pythonString(s) {
    return JSON.stringify(s);
}

function installPythonFiles(FS) {
    const source = path.join(HERE, "python");
    const copy = (from, to) => {
        for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
            if (entry.isDirectory()) {
                FS.mkdir(`${to}/${entry.name}`);
                copy(path.join(from, entry.name), `${to}/${entry.name}`);
            } else if (entry.name.endsWith(".py")) {
                FS.writeFile(`${to}/${entry.name}`, fs.readFileSync(path.join(from, entry.name)));
            }
        }
    };
    FS.mkdir("/tavelo");
    copy(source, "/tavelo");
}

// Gives a freshly initialised interpreter the shape of the board (see python/_board_boot.py); the
// flash is the file system's root from then on.
function setUp() {
    const flags = `${options.statvfs ? "False" : "True"}, ${options.mipWifi ? "False" : "True"}`;
    const FS = interp.mp.FS;
    interp.mp.registerJsModule("_board_line", { read_byte: readByteForProgram });
    FS.root = builtinRoot;
    try {
        interp.mp.runPython(`__import__('sys').path.insert(0, '/tavelo')\n__import__('_board_boot').setup(${flags})\n`);
    } catch (error) {
        log(`board set-up failed: ${error.message}`);
        throw error;
    } finally {
        FS.root = flashRoot;
    }
}

// The firmware runs boot.py on every start, and main.py too unless the reset leaves it in the raw REPL.
function runStartFiles(runMain) {
    for (const name of runMain ? ["boot.py", "main.py"] : ["boot.py"]) {
        runBoardFile(name);
    }
}

// Runs a file of the board's flash in __main__, as the firmware does with boot.py and main.py. A
// failure is printed as the firmware prints it, and start-up goes on.
function runBoardFile(name) {
    const program = [
        "def _board_run():",
        "    import sys, io, micropython",
        `    _n = ${pythonString(name)}`,
        "    try:",
        "        _src = open(_n).read()",
        "    except OSError:",
        "        return",
        "    micropython.kbd_intr(3)",
        "    try:",
        "        exec(compile(_src, _n, 'exec'), globals())",
        "    except SystemExit:",
        "        pass",
        "    except BaseException as _e:",
        "        _s = io.StringIO()",
        "        sys.print_exception(_e, _s)",
        // Drop this runner's own frame: the firmware runs the file from C, with no frame of its own.
        "        sys.stdout.write(''.join(_l + '\\n' for _l in _s.getvalue().split('\\n')[:-1] if not _l.endswith(' in _board_run')))",
        "    finally:",
        "        micropython.kbd_intr(-1)",
        "_board_run()",
        "del _board_run",
    ].join("\n");
    try {
        interp.mp.runPython(program);
    } catch (error) {
        log(`running ${name} failed: ${error.message}`);
    }
}

function softReset(rawMode) {
    line.text(SOFT_REBOOT);
    interp.mp._module.ccall("mp_js_init", "null", ["number", "number"], [2048, 1048576]);
    interp.mp._module.ccall("proxy_c_init", "null", [], []);
    setUp();
    runStartFiles(!rawMode);
    // The REPL comes back in the mode it was in. In the friendly REPL the firmware's banner starts
    // right after the reboot line, without the blank line this port puts before it.
    const banner = replInit();
    line.text(rawMode ? banner : banner.replace(/^\r\n/, ""));
}

// Starts the REPL in the interpreter's current mode and returns what it printed instead of sending it.
function replInit() {
    capture = [];
    try {
        interp.mp.replInit();
        return Buffer.from(capture).toString("latin1");
    } finally {
        capture = null;
    }
}

// --- the REPL driver: raw-paste is answered here, everything else goes to the interpreter ---

let mode = "friendly";
let rawLineEmpty = true;
let pasteRequest = 0; // how many bytes of the raw-paste request (Ctrl-E, "A", Ctrl-A) have arrived
let paste = null; // the raw-paste transfer in progress

function countProgram() {
    if (options.stats) fs.appendFileSync(options.stats, "run\n");
}

function toRepl(byte) {
    const wasRaw = mode === "raw";
    if (wasRaw) {
        if (byte === CTRL_D && !rawLineEmpty) countProgram();
        rawLineEmpty = byte === CTRL_C || byte === CTRL_D || byte === CTRL_A;
    }
    const before = outputCount;
    const result = interp.mp.replProcessChar(byte);
    if (outputCount !== before) followMode();
    if (result & FORCED_EXIT) {
        softReset(wasRaw);
        followMode();
    }
}

function followMode() {
    if (tail.endsWith(RAW_BANNER) || tail.endsWith("\x04>")) {
        mode = "raw";
        rawLineEmpty = true;
    } else if (tail.endsWith(">>> ") || tail.endsWith("... ") || tail.endsWith("=== ")) {
        mode = "friendly";
    }
}

function startPaste() {
    if (options.oldFirmware) {
        // Ctrl-E and "A" went into the raw line, and Ctrl-A threw the line away and began again.
        line.text(RAW_BANNER);
        return;
    }
    if (!options.rawPaste) {
        line.raw([0x52, 0x00]);
        return;
    }
    line.raw([0x52, 0x01, options.window & 0xff, options.window >> 8]);
    // received: data bytes taken from the host; allowed: how many it may have sent so far (the first
    // window and one more per grant); ended: the board has ended reception early and now only waits
    // for the host's 0x04, with this error to report; checkedTo: the source up to here compiles.
    paste = { code: [], sinceGrant: 0, received: 0, allowed: options.window, ended: null, overrun: false, checkedTo: 0, checkedAt: 0 };
}

// A real board holds only the window it granted: a byte beyond it overflows its buffer and the
// program it compiles is not the one sent. Recorded for the tests, and the transfer fails.
function overrun(count) {
    if (paste.overrun) return;
    paste.overrun = true;
    log(`raw-paste: ${count} byte(s) sent beyond the granted window`);
    if (options.stats) fs.appendFileSync(options.stats, "overrun\n");
    if (!paste.ended) endEarly(syntaxErrorText(1));
}

function syntaxErrorText(lineNumber) {
    return `Traceback (most recent call last):\n  File "<stdin>", line ${lineNumber}\nSyntaxError: invalid syntax\n`;
}

// Like the firmware when its compiler stops: 0x04 tells the host to send no more; the answer follows
// the host's 0x04.
function endEarly(errorText) {
    paste.ended = errorText;
    if (options.stats) fs.appendFileSync(options.stats, "early\n");
    line.raw([CTRL_D]);
}

// Data bytes that reached the board but wait behind this one, up to the host's end of data: they
// were sent before the host could have seen a grant made now.
function dataWaitingBehind() {
    const write = Atomics.load(ctl, CTL.RX_WRITE);
    let count = 0;
    for (let at = rxTaken; at < write; at++) {
        const byte = rxData[at % RX_BYTES];
        if (byte === CTRL_D || byte === CTRL_C) break;
        count++;
    }
    return count;
}

// The firmware compiles while the program arrives and stops at the first syntax error. Here the
// complete top-level statements received since the last check are compiled; an error that is not
// at their very end (where it may only mean "more to come") ends the transfer, with the message
// the compiler gives for everything received so far.
function syntaxErrorSoFar() {
    paste.checkedAt = paste.received;
    const code = Buffer.from(paste.code);
    const text = code.toString("latin1");
    // A statement starts at a line beginning with neither blank nor comment.
    let cut = -1;
    for (let at = text.lastIndexOf("\n", text.length - 2); at >= paste.checkedTo; at = text.lastIndexOf("\n", at - 1)) {
        const next = text[at + 1];
        if (next !== undefined && !" \t\r\n#".includes(next)) {
            cut = at + 1;
            break;
        }
        if (at === 0) break;
    }
    if (cut <= paste.checkedTo) return null;
    // A triple-quoted string still open may hold lines that only look like statements.
    if ((text.slice(0, cut).split('"""').length - 1) % 2 || (text.slice(0, cut).split("'''").length - 1) % 2) return null;
    const error = compileError(code.subarray(paste.checkedTo, cut));
    if (!error) {
        paste.checkedTo = cut;
        return null;
    }
    const lines = text.slice(paste.checkedTo, cut).split("\n").length - 1;
    if (error.line >= lines) return null;
    return compileError(code.subarray(0, cut)).text;
}

// Compiles source without running it; returns the firmware's report and its line, or null.
function compileError(source) {
    const savedTail = tail;
    const savedCount = outputCount;
    capture = [];
    try {
        interp.mp.runPython(
            "try:\n" +
            `    compile(__import__('binascii').unhexlify('${source.toString("hex")}').decode(), '<stdin>', 'exec')\n` +
            "except SyntaxError as _e:\n" +
            "    __import__('sys').print_exception(_e)\n",
        );
        // Without the frame of the call to compile(), which the firmware's own compiler has not.
        const report = Buffer.from(capture)
            .toString("latin1")
            .split("\n")
            .filter((text) => !text.endsWith(", in <module>"))
            .join("\n");
        if (!report) return null;
        const line = /line (\d+)/.exec(report);
        return { text: report, line: line ? Number(line[1]) : 0 };
    } catch (error) {
        log(`compiling the received part failed: ${error.message}`);
        return null;
    } finally {
        capture = null;
        tail = savedTail;
        outputCount = savedCount;
    }
}

function pasteByte(byte) {
    if (paste.ended !== null) {
        if (byte === CTRL_D || byte === CTRL_C) {
            // The host acknowledged: the compile error comes back as the classic answer would.
            const error = paste.ended;
            paste = null;
            countProgram();
            line.raw([CTRL_D]);
            line.text(error);
            line.raw([CTRL_D]);
            line.text(">");
            rawLineEmpty = true;
        } else if (++paste.received > paste.allowed) {
            overrun(paste.received - paste.allowed);
        }
        return;
    }
    if (byte === CTRL_D) {
        const code = paste.code;
        paste = null;
        // All received and compiled: from here on the answer is the classic one without its "OK".
        line.raw([CTRL_D]);
        for (const b of code) interp.mp.replProcessChar(b);
        skipOk = 2;
        rawLineEmpty = false;
        toRepl(CTRL_D);
        return;
    }
    if (byte === CTRL_C) {
        // The firmware's reader stops at Ctrl-C, tells the host, and compiling ends in an interrupt.
        paste = null;
        line.raw([CTRL_D, CTRL_D]);
        line.text("KeyboardInterrupt: \r\n");
        line.raw([CTRL_D]);
        line.text(">");
        rawLineEmpty = true;
        return;
    }
    if (++paste.received > paste.allowed) {
        overrun(paste.received - paste.allowed);
        return;
    }
    paste.code.push(byte);
    if (++paste.sinceGrant === options.window) {
        paste.sinceGrant = 0;
        const behind = dataWaitingBehind();
        if (paste.received + behind > paste.allowed) {
            overrun(paste.received + behind - paste.allowed);
            return;
        }
        // Compiling costs the emulator far more than the firmware: every few windows is enough.
        const error = paste.received - paste.checkedAt >= SYNTAX_CHECK_BYTES ? syntaxErrorSoFar() : null;
        if (error) {
            endEarly(error);
            return;
        }
        paste.allowed += options.window;
        line.raw([CTRL_A]);
    }
}

function receive(byte) {
    if (paste) {
        pasteByte(byte);
        return;
    }
    if (pasteRequest > 0) {
        const expected = pasteRequest === 1 ? 0x41 : CTRL_A;
        if (byte === expected) {
            if (++pasteRequest === 3) {
                pasteRequest = 0;
                startPaste();
            }
            return;
        }
        // Not a raw-paste request after all: what was held back is ordinary input.
        const held = pasteRequest === 1 ? [CTRL_E] : [CTRL_E, 0x41];
        pasteRequest = 0;
        for (const b of held) toRepl(b);
        receive(byte);
        return;
    }
    if (mode === "raw" && rawLineEmpty && byte === CTRL_E) {
        pasteRequest = 1;
        return;
    }
    toRepl(byte);
}

// --- start ---

function prepareFilesDir() {
    if (options.files) {
        fs.mkdirSync(options.files, { recursive: true });
        return options.files;
    }
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tavelo-board-flash-"));
    fs.writeFileSync(path.join(dir, "boot.py"), DEFAULT_BOOT_PY);
    process.on("exit", () => fs.rmSync(dir, { recursive: true, force: true }));
    return dir;
}

async function main() {
    const filesDir = prepareFilesDir();
    if (options.stats) fs.writeFileSync(options.stats, "");
    // The line threads start while the interpreter loads.
    const receiver = new Worker(new URL("./line_receiver.mjs", import.meta.url), {
        workerData: { control, rx, baud: options.baud },
    });
    const transmitter = new Worker(new URL("./line_transmitter.mjs", import.meta.url), {
        workerData: { control, tx, baud: options.baud },
    });
    const lineFailed = new Promise((resolve, reject) => {
        receiver.once("error", reject);
        transmitter.once("error", reject);
    });
    lineFailed.catch(() => {});
    interp = await loadInterpreter({ stdout: onInterpreterByte, ticksMs });
    pendingView = new Int32Array(interp.memory.buffer);
    // The flash becomes the root of the interpreter's file system, so MicroPython's own "/" mount
    // (a VfsPosix without a root prefix) lists exactly the board's files.
    const FS = interp.mp.FS;
    installPythonFiles(FS);
    builtinRoot = FS.root;
    const flashBlocks = (options.flashKib * 1024) / FLASH_BLOCK_BYTES;
    flashRoot = FS.mount(createHostFs(FS, flashBlocks), { root: path.resolve(filesDir) }, null);
    flashRoot.mount.mountpoint = "/";
    setUp();
    log(`interpreter loaded after ${(performance.now() - startedAt).toFixed(0)} ms`);

    receiver.postMessage({
        memory: interp.memory.buffer,
        interruptOps: interp.interruptOps,
        interruptCharOps: interp.interruptCharOps,
    });
    // Until the receiver runs, a Ctrl-C could not interrupt anything: do not report ready before.
    for (const flag of [CTL.RECEIVER_UP, CTL.TRANSMITTER_UP]) {
        const up = Atomics.waitAsync(ctl, flag, 0, 10000);
        if ((await Promise.race([up.value, lineFailed])) === "timed-out") throw new Error("line threads did not start");
    }
    receiver.unref();
    transmitter.unref();
    log(`ready in ${(performance.now() - startedAt).toFixed(0)} ms, files in ${filesDir}`);
    if (options.readyFd >= 0) {
        fs.writeSync(options.readyFd, "ready\n");
        fs.closeSync(options.readyFd);
    }
    // Power-on: boot.py and main.py run (a Ctrl-C from the host stops a main.py that loops); the
    // banner that follows is not sent (see the top of this file).
    runStartFiles(true);
    replInit();
    followMode();
    serve();
}

// Bytes received so far that the interpreter thread has taken, by the REPL or by a program's input().
let rxTaken = 0;
const rxData = new Uint8Array(rx);

function takeReceived() {
    const byte = rxData[rxTaken % RX_BYTES];
    rxTaken++;
    Atomics.store(ctl, CTL.RX_READ, rxTaken);
    Atomics.notify(ctl, CTL.RX_READ);
    return byte;
}

function serve() {
    const parent = process.ppid;
    for (;;) {
        const write = Atomics.load(ctl, CTL.RX_WRITE);
        if (rxTaken === write) {
            const state = Atomics.load(ctl, CTL.LINE_STATE);
            if (state !== LINE_OPEN) {
                log(state === LINE_CLOSED ? "line closed" : "a line thread failed");
                process.exit(state === LINE_CLOSED ? 0 : 1);
            }
            Atomics.wait(ctl, CTL.RX_WRITE, write, 1000);
            // Nobody would ever stop a board whose owner died without unplugging it.
            if (process.ppid !== parent) process.exit(0);
            continue;
        }
        receive(takeReceived());
    }
}

// input() of a running program: the next received byte, or -1 once a keyboard interrupt is pending
// (the program's own loop then raises it). The port's own stdin would wait for ever, deaf to Ctrl-C.
function readByteForProgram() {
    for (;;) {
        const write = Atomics.load(ctl, CTL.RX_WRITE);
        if (rxTaken !== write) return takeReceived();
        if (Atomics.load(pendingView, interp.pendingAddress / 4) !== 0) return -1;
        if (Atomics.load(ctl, CTL.LINE_STATE) !== LINE_OPEN) return -1;
        Atomics.wait(ctl, CTL.RX_WRITE, write, 20);
    }
}

main().catch((error) => {
    log(`fatal: ${error.stack || error}`);
    process.exit(1);
});
