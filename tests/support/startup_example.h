#pragma once

// The program the editor starts with: the tests colour it, lex it and run it unchanged on the test
// board, so all of them share this one copy (UTF-8).
namespace tavelo::test {

inline constexpr const char* STARTUP_EXAMPLE_PROGRAM = "# Мигаем светодиодом и шлём температуру\n"
                                                       "from machine import Pin, ADC\n"
                                                       "import time\n"
                                                       "\n"
                                                       "led = Pin(2, Pin.OUT)\n"
                                                       "sensor = ADC(Pin(34))\n"
                                                       "\n"
                                                       "while True:\n"
                                                       "    led.value(not led.value())\n"
                                                       "    t = sensor.read() / 100\n"
                                                       "    print('temp:', t)\n"
                                                       "    time.sleep(0.5)\n";

} // namespace tavelo::test
