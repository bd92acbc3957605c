#!/usr/bin/python3
"""The OSC -> MIDI bridge a Linux user would write first, kept as a yardstick for the program.

liblo receives on UDP 9003 and python-rtmidi sends on a JACK MIDI source with the program's client
and port names, so the load tool reads it back in the same way. The seven MIDI addresses become MIDI;
anything else goes on to the local peer at 127.0.0.1:9004. Run by tests/load/run_with_program.sh in the program's place
(it passes --headless, which is ignored); SIGTERM ends it with status 0.
"""
import signal
import sys

import liblo
import rtmidi

out = rtmidi.MidiOut(rtapi=rtmidi.API_UNIX_JACK, name="voz.ezuvararadezar.odezerivir")
out.open_virtual_port("Vantora Studio")
server = liblo.Server(9003)
peer = liblo.Address("127.0.0.1", 9004)

THREE = {"note_on": 0x90, "note_off": 0x80, "polyphonic_pressure": 0xA0, "control_change": 0xB0}


def three(status):
    return lambda path, args: out.send_message([status | args[0], args[1], args[2]])


for name, status in THREE.items():
    server.add_method("/live/midi/" + name, "iii", three(status))
server.add_method("/live/midi/channel_timbre", "ii", lambda p, a: out.send_message([0xB0 | a[0], 74, a[1]]))
server.add_method("/live/midi/channel_pressure", "ii", lambda p, a: out.send_message([0xD0 | a[0], a[1]]))
server.add_method("/live/midi/pitch_bend", "ii",
                  lambda p, a: out.send_message([0xE0 | a[0], a[1] & 0x7F, a[1] >> 7]))
server.add_method(None, None, lambda p, a, types: liblo.send(peer, p, *zip(types, a)))

running = True
signal.signal(signal.SIGTERM, lambda *_: globals().update(running=False))
while running:
    server.recv(100)
out.close_port()
sys.exit(0)
