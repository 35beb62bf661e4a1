// The board's transmit side, on a thread of its own: sends what the interpreter thread queues in a
// shared ring to the serial line (fd 1). The interpreter never waits for the line itself, so output
// goes out as soon as it is printed, even while a program then computes without printing or calling
// out (a lone "OK" before `while True: pass`). With a baud rate, bytes leave at the line's speed and
// a program that prints faster waits once the ring is full, as on a UART.
import fs from "node:fs";
import { workerData } from "node:worker_threads";
import { CTL, TX_BYTES, lineThreadFailed, sleepMs } from "./shared_state.mjs";

const { control, tx, baud } = workerData;
const ctl = new Int32Array(control);
const data = new Uint8Array(tx);

const bytesPerSecond = baud > 0 ? baud / 10 : 0;
const chunkLimit = bytesPerSecond ? Math.max(1, Math.floor(bytesPerSecond / 100)) : 4096;
const chunk = Buffer.alloc(chunkLimit);

function send(bytes) {
    let at = 0;
    while (at < bytes.length) {
        try {
            at += fs.writeSync(1, bytes, at, bytes.length - at);
        } catch (error) {
            if (error.code === "EAGAIN") {
                sleepMs(1); // a non-blocking line whose buffer is full
            } else if (error.code === "EIO") {
                return; // nobody at the other end: what was sent is lost, as on an unplugged UART
            } else {
                throw error;
            }
        }
    }
}

function transmit() {
    let lineFreeAt = 0;
    Atomics.store(ctl, CTL.TRANSMITTER_UP, 1);
    Atomics.notify(ctl, CTL.TRANSMITTER_UP);
    for (;;) {
        const write = Atomics.load(ctl, CTL.TX_WRITE);
        const read = Atomics.load(ctl, CTL.TX_READ);
        if (write === read) {
            Atomics.wait(ctl, CTL.TX_WRITE, write);
            continue;
        }
        const n = Math.min(write - read, chunkLimit, TX_BYTES - (read % TX_BYTES));
        chunk.set(data.subarray(read % TX_BYTES, (read % TX_BYTES) + n));
        if (bytesPerSecond) {
            sleepMs(lineFreeAt - performance.now());
            lineFreeAt = Math.max(lineFreeAt, performance.now()) + (n * 1000) / bytesPerSecond;
        }
        send(chunk.subarray(0, n));
        Atomics.store(ctl, CTL.TX_READ, read + n);
        Atomics.notify(ctl, CTL.TX_READ);
    }
}

try {
    transmit();
} catch (error) {
    lineThreadFailed(ctl, fs, "line transmitter", error);
}
