// Layout of the state the interpreter thread shares with the two line threads.
export const CTL = {
    RX_WRITE: 0, // total bytes ever queued by the receiver
    RX_READ: 1, // total bytes ever taken by the interpreter thread
    INTERRUPTS: 2, // keyboard interrupts raised by the receiver so far
    LINE_STATE: 3, // LINE_OPEN, LINE_CLOSED (end of file) or LINE_FAILED (a line thread died)
    RECEIVER_UP: 4, // 1 once the receiver is reading
    TX_WRITE: 5, // total bytes ever queued for sending by the interpreter thread
    TX_READ: 6, // total bytes ever sent by the transmitter
    TRANSMITTER_UP: 7, // 1 once the transmitter is running
    COUNT: 8,
};

export const LINE_OPEN = 0;
export const LINE_CLOSED = 1;
export const LINE_FAILED = 2;

// Received bytes the board holds before the sender has to wait.
export const RX_BYTES = 65536;
// Bytes waiting to be sent before a printing program has to wait, like a UART's transmit buffer.
export const TX_BYTES = 16384;

const sleeper = new Int32Array(new SharedArrayBuffer(4));

// Blocks the calling thread; fractions of a millisecond are honoured.
export function sleepMs(ms) {
    if (ms > 0) Atomics.wait(sleeper, 0, 0, ms);
}

// Reports a line thread's failure to the interpreter thread, which ends the board.
export function lineThreadFailed(ctl, fs, what, error) {
    fs.writeSync(2, `${what} failed: ${(error && error.stack) || error}\n`);
    Atomics.store(ctl, CTL.LINE_STATE, LINE_FAILED);
    Atomics.notify(ctl, CTL.RX_WRITE);
    Atomics.notify(ctl, CTL.TX_READ);
}
