# The part of the ESP32 `machine` module that classroom programs use: GPIO pins and the ADC. Output
# pins keep their level; an ADC input reads a slowly drifting value, like a sensor in a warm room.
import math
import time

_NO_SUCH_GPIO = (20, 24, 28, 29, 30, 31)
_INPUT_ONLY = (34, 35, 36, 37, 38, 39)
_ADC_PINS = (0, 2, 4, 12, 13, 14, 15, 25, 26, 27, 32, 33, 34, 35, 36, 37, 38, 39)


def _gpio(id):
    if not isinstance(id, int) or not 0 <= id <= 39 or id in _NO_SUCH_GPIO:
        raise ValueError("invalid pin")
    return id


class Pin:
    IN = 1
    OUT = 3
    OPEN_DRAIN = 7
    PULL_UP = 2
    PULL_DOWN = 1
    IRQ_RISING = 1
    IRQ_FALLING = 2

    def __init__(self, id, mode=-1, pull=-1, *, value=None):
        self._id = _gpio(id)
        self._mode = self.IN
        self._level = 0
        self.init(mode, pull, value=value)

    def init(self, mode=-1, pull=-1, *, value=None):
        if mode != -1:
            if mode in (self.OUT, self.OPEN_DRAIN) and self._id in _INPUT_ONLY:
                raise ValueError("pin can only be input")
            self._mode = mode
        if value is not None:
            self._level = 1 if value else 0

    def value(self, x=None):
        if x is None:
            return self._level
        self._level = 1 if x else 0

    def __call__(self, x=None):
        return self.value(x)

    def on(self):
        self._level = 1

    def off(self):
        self._level = 0

    def irq(self, handler=None, trigger=IRQ_FALLING | IRQ_RISING):
        return None

    def __repr__(self):
        return "Pin(%d)" % self._id


class ADC:
    ATTN_0DB = 0
    ATTN_2_5DB = 1
    ATTN_6DB = 2
    ATTN_11DB = 3
    WIDTH_9BIT = 0
    WIDTH_10BIT = 1
    WIDTH_11BIT = 2
    WIDTH_12BIT = 3

    def __init__(self, pin, *, atten=ATTN_0DB):
        id = pin._id if isinstance(pin, Pin) else _gpio(pin)
        if id not in _ADC_PINS:
            raise ValueError("invalid Pin for ADC")
        self._id = id
        self._atten = atten
        self._bits = 12

    def atten(self, atten):
        self._atten = atten

    def width(self, width):
        self._bits = 9 + width

    def read_u16(self):
        # One slow swing of about 40 s around mid-scale, each pin at its own phase, plus a little
        # wobble so consecutive readings differ.
        t = time.ticks_ms() / 1000
        x = 0.5 + 0.15 * math.sin(t * 2 * math.pi / 40 + self._id) + 0.01 * math.sin(t * 7.3)
        return int(x * 65535)

    def read(self):
        return self.read_u16() >> (16 - self._bits)

    def read_uv(self):
        return self.read_u16() * 1100000 // 65535

    def __repr__(self):
        return "ADC(Pin(%d))" % self._id


def freq(hz=None):
    if hz is None:
        return 160000000


def unique_id():
    return b"\x24\x0a\xc4\x12\x34\x56"
