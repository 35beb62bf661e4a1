"""Weather station for an ESP32 board.

Reads a temperature sensor on an ADC pin, a humidity sensor over I2C and a
rain gauge on an interrupt pin, keeps rolling statistics and prints one
"name:value" line per reading so that a chart can follow them.
"""

import gc
import time
import ujson as json
from machine import ADC, I2C, Pin, RTC
from micropython import const

try:
    import uasyncio as asyncio
except ImportError:  # desktop test run
    import asyncio

# Пины и константы датчиков
_LED_PIN = const(2)
_TEMP_PIN = const(34)
_RAIN_PIN = const(27)
_HUM_ADDR = const(0x40)
_CMD_MEASURE = const(0b1110_0101)
_FILE_MODE = 0o644
_RAIN_MM_PER_TIP = 0.279_4
_VREF = 3.3
_ADC_MAX = 4_095
_SMALL = 1e-3
_NOISE = .05
_WHOLE = 100.
_PHASE = 2.5e-2j

LOG_PATH = r"C:\logs\weather" if False else "/data/weather.log"
HEADER = b"\x57\x53\x01"
BANNER = 'Станция \'Погода\' v1.2'


def clamp(value, low, high):
    """Keep value within [low, high]."""
    return max(low, min(high, value))


def to_celsius(raw, offset=-0.5, scale=0.01):
    # An analogue sensor: 10 mV per degree, 500 mV at zero.
    volts = raw * _VREF / _ADC_MAX
    return (volts + offset) / scale


class RollingStats:
    """Mean, minimum and maximum over the last `size` readings.

    The buffer is a plain list used as a ring, since MicroPython has no
    collections.deque with maxlen on every port.
    """

    __slots__ = ("_values", "_size", "_next", "_count")

    def __init__(self, size=60):
        self._values = [0.0] * size
        self._size = size
        self._next = 0
        self._count = 0

    def add(self, value):
        self._values[self._next] = value
        self._next = (self._next + 1) % self._size
        self._count = min(self._count + 1, self._size)

    @property
    def count(self):
        return self._count

    @property
    def mean(self):
        if not self._count:
            return None
        return sum(self._values[: self._count]) / self._count

    @property
    def low(self):
        return min(self._values[: self._count]) if self._count else None

    @property
    def high(self):
        return max(self._values[: self._count]) if self._count else None

    def __len__(self):
        return self._count

    def __repr__(self):
        return f"RollingStats(n={self._count}, mean={self.mean!r:>8})"


class Sensor:
    """Base class of every sensor: a name, a unit and a last reading."""

    unit = ""

    def __init__(self, name):
        self.name = name
        self.last = None
        self.errors = 0

    def read(self):
        raise NotImplementedError

    def sample(self):
        try:
            self.last = self.read()
        except OSError as exc:
            self.errors += 1
            print(f"# {self.name}: read failed ({exc.args[0]})")
            self.last = None
        return self.last

    @staticmethod
    def describe(value, unit):
        return "—" if value is None else f"{value:.{2}f} {unit}"


class TemperatureSensor(Sensor):
    unit = "°C"

    def __init__(self, pin=_TEMP_PIN):
        super().__init__("temp")
        self._adc = ADC(Pin(pin))
        self._adc.atten(ADC.ATTN_11DB)

    def read(self):
        total = 0
        for _ in range(8):
            total += self._adc.read()
        return to_celsius(total / 8)


class HumiditySensor(Sensor):
    '''Relative humidity from an I2C sensor.

    The sensor answers a measure command with two bytes; the top 14 bits
    hold the reading.
    '''

    unit = "%"

    def __init__(self, i2c, address=_HUM_ADDR):
        super().__init__("humidity")
        self._i2c = i2c
        self._address = address

    def read(self):
        self._i2c.writeto(self._address, bytes([_CMD_MEASURE]))
        time.sleep_ms(50)
        data = self._i2c.readfrom(self._address, 2)
        raw = (data[0] << 8 | data[1]) & 0xFF_FC
        return clamp(-6 + 125 * raw / 65536, 0, 100)


class RainGauge(Sensor):
    unit = "mm"

    def __init__(self, pin=_RAIN_PIN):
        super().__init__("rain")
        self._tips = 0
        self._pin = Pin(pin, Pin.IN, Pin.PULL_UP)
        self._pin.irq(trigger=Pin.IRQ_FALLING, handler=self._on_tip)

    def _on_tip(self, pin):
        # Interrupt context: no allocation here.
        self._tips += 1

    def read(self):
        return self._tips * _RAIN_MM_PER_TIP

    def reset(self):
        self._tips = 0


def retry(times=3, delay_ms=100):
    """Decorator: call the function again when it raises OSError."""

    def wrap(func):
        def inner(*args, **kwargs):
            for attempt in range(times):
                try:
                    return func(*args, **kwargs)
                except OSError:
                    if attempt == times - 1:
                        raise
                    time.sleep_ms(delay_ms)

        return inner

    return wrap


@retry(times=5)
def save_log(line, path=LOG_PATH):
    with open(path, "a") as f:
        f.write(line + "\n")


def format_line(name, value):
    # The chart reads "name:value" lines; anything else goes to the console only.
    return "{}:{}".format(name, round(value, 2))


def timestamp(rtc=None):
    rtc = rtc or RTC()
    y, mo, d, _wd, h, mi, s, _us = rtc.datetime()
    return "%04d-%02d-%02d %02d:%02d:%02d" % (y, mo, d, h, mi, s)


class Station:
    """Owns the sensors, the statistics and the blinking status LED."""

    def __init__(self, sensors, period_s=2):
        self.sensors = sensors
        self.period_s = period_s
        self.stats = {s.name: RollingStats() for s in sensors}
        self.led = Pin(_LED_PIN, Pin.OUT)
        self.running = False

    def blink(self):
        self.led.value(not self.led.value())

    def measure(self):
        report = {}
        for sensor in self.sensors:
            value = sensor.sample()
            if value is not None:
                self.stats[sensor.name].add(value)
                report[sensor.name] = value
                print(format_line(sensor.name, value))
        return report

    def summary(self):
        parts = []
        for name, stats in sorted(self.stats.items()):
            if stats.count == 0:
                continue
            parts.append(f"{name}: {stats.mean:.1f} [{stats.low:.1f}..{stats.high:.1f}]")
        return "; ".join(parts) or "no data"

    def to_json(self):
        return json.dumps({
            "time": timestamp(),
            "values": {n: s.mean for n, s in self.stats.items() if s.count},
            "errors": sum(s.errors for s in self.sensors),
        })

    async def run(self, cycles=None):
        self.running = True
        done = 0
        while self.running and (cycles is None or done < cycles):
            self.blink()
            report = self.measure()
            if done % 10 == 9:
                print("# " + self.summary())
                gc.collect()
            if report.get("temp", 0) > 40 and report.get("humidity", 100) < 20:
                print("# warning: hot and dry")
            done += 1
            await asyncio.sleep(self.period_s)
        self.running = False

    def stop(self):
        self.running = False


def build_station():
    sensors = [TemperatureSensor()]
    try:
        i2c = I2C(0, scl=Pin(22), sda=Pin(21), freq=400_000)
        if _HUM_ADDR in i2c.scan():
            sensors.append(HumiditySensor(i2c))
    except (OSError, ValueError) as exc:
        print("# no I2C bus:", exc)
    sensors.append(RainGauge())
    return Station(sensors)


def selftest():
    stats = RollingStats(size=3)
    for v in (1, 2, 3, 4):
        stats.add(v)
    assert stats.count == 3, "ring keeps three"
    assert stats.mean == 3.0
    assert clamp(5, 0, 3) == 3 and clamp(-1, 0, 3) == 0
    assert Sensor.describe(None, "x") == "—"
    assert Sensor.describe(1.234, "V") == "1.23 V"
    squares = [n ** 2 for n in range(5) if n % 2 == 0]
    assert squares == [0, 4, 16]
    assert (lambda a, b=2: a * b)(3) == 6
    assert 0x10 == 16 and 0o10 == 8 and 0b10 == 2
    assert abs(1e2 - 100) < _SMALL
    text = """Многострочный текст с "кавычками" и 'апострофами'."""
    assert len(text) > 10
    return True


def main():
    print(BANNER)
    selftest()
    station = build_station()
    loop = asyncio.get_event_loop()
    try:
        loop.run_until_complete(station.run())
    except KeyboardInterrupt:
        station.stop()
        print("# stopped:", station.summary())


if __name__ == "__main__":
    main()
