// The board's receive side, on a thread of its own: reads the serial line (the pseudo-terminal master
// on fd 0) and queues the bytes for the interpreter thread in a shared ring. A Ctrl-C that arrives
// while the interpreter runs a program is not queued: like a UART interrupt handler on the real
// board, this thread raises the keyboard interrupt at once, writing straight into the interpreter's
// shared memory. That is what lets it stop `while True: pass`, which never returns to JavaScript.
import fs from "node:fs";
import { parentPort, workerData } from "node:worker_threads";
import { runLeafFunction } from "./interpreter.mjs";
import { CTL, LINE_CLOSED, RX_BYTES, lineThreadFailed, sleepMs } from "./shared_state.mjs";

const { control, rx, baud } = workerData;
const ctl = new Int32Array(control);
const data = new Uint8Array(rx);
const CTRL_C = 0x03;
const parent = process.ppid;

// With a baud rate, bytes arrive no faster than the line can carry them (10 bits per byte).
const bytesPerSecond = baud > 0 ? baud / 10 : 0;
const readSize = bytesPerSecond ? Math.max(1, Math.floor(bytesPerSecond / 200)) : 4096;

function push(byte) {
    for (;;) {
        const write = Atomics.load(ctl, CTL.RX_WRITE);
        const read = Atomics.load(ctl, CTL.RX_READ);
        if (write - read < RX_BYTES) {
            data[write % RX_BYTES] = byte;
            Atomics.store(ctl, CTL.RX_WRITE, write + 1);
            return;
        }
        // Full: the interpreter is busy; wait for it to take some, as a UART's flow control would.
        Atomics.notify(ctl, CTL.RX_WRITE);
        Atomics.wait(ctl, CTL.RX_READ, read, 50);
    }
}

function receive(chunk, interrupt) {
    for (const byte of chunk) {
        if (byte === CTRL_C && interrupt.enabled()) {
            interrupt.raise();
            Atomics.add(ctl, CTL.INTERRUPTS, 1);
            Atomics.notify(ctl, CTL.INTERRUPTS);
            continue;
        }
        push(byte);
    }
    Atomics.notify(ctl, CTL.RX_WRITE);
}

function readLine(interrupt) {
    const buffer = Buffer.alloc(readSize);
    let lineFreeAt = 0;
    Atomics.store(ctl, CTL.RECEIVER_UP, 1);
    Atomics.notify(ctl, CTL.RECEIVER_UP);
    for (;;) {
        let n;
        try {
            n = fs.readSync(0, buffer, 0, readSize, null);
        } catch (error) {
            if (error.code === "EAGAIN") {
                // A non-blocking line: poll.
                sleepMs(1);
                continue;
            }
            if (error.code === "EIO") {
                // No one holds the other end of the pseudo-terminal open right now. If that is because
                // the owner died (it held the other end), nobody is left to stop this board.
                if (process.ppid !== parent) process.kill(process.pid, "SIGKILL");
                sleepMs(20);
                continue;
            }
            throw error;
        }
        if (n === 0) {
            Atomics.store(ctl, CTL.LINE_STATE, LINE_CLOSED);
            Atomics.notify(ctl, CTL.RX_WRITE);
            return;
        }
        if (bytesPerSecond) {
            // The bytes count as received once the line has had time to carry them.
            lineFreeAt = Math.max(lineFreeAt, performance.now()) + (n * 1000) / bytesPerSecond;
            sleepMs(lineFreeAt - performance.now());
        }
        receive(buffer.subarray(0, n), interrupt);
    }
}

try {
    // The interpreter is loaded while this thread starts; its memory and routines follow in a message.
    const { memory, interruptOps, interruptCharOps } = await new Promise((resolve) =>
        parentPort.once("message", resolve),
    );
    parentPort.close();
    readLine({
        enabled: () => runLeafFunction(interruptCharOps, memory) === CTRL_C,
        raise: () => runLeafFunction(interruptOps, memory),
    });
} catch (error) {
    lineThreadFailed(ctl, fs, "line receiver", error);
}
