#pragma once

namespace tavelo {

// The program the editor starts with (UTF-8). Its print('temp:', t) line is what the chart turns into a
// series named "temp". The same in both interface languages.
inline constexpr const char* DEMO_CODE_UTF8 = "# Мигаем светодиодом и шлём температуру\n"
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

} // namespace tavelo
