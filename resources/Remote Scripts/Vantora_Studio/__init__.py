# Vantora Studio control surface for Ableton Live.
#
# Vantora Desktop publishes the controller's notes and controls on the MIDI source
# "Vantora Studio". Choose this script as a Control Surface in Live's MIDI
# preferences, with "Vantora Studio" as its input, to have Live pick it up.

from __future__ import absolute_import, print_function, unicode_literals

from _Framework.ControlSurface import ControlSurface


class VantoraStudio(ControlSurface):
    """A plain surface: Live maps the incoming notes and controls itself."""

    def __init__(self, c_instance):
        super(VantoraStudio, self).__init__(c_instance)
        with self.component_guard():
            self.show_message("Vantora Studio connected")
            self.log_message("Vantora Studio control surface loaded")

    def disconnect(self):
        self.log_message("Vantora Studio control surface unloaded")
        super(VantoraStudio, self).disconnect()


def create_instance(c_instance):
    return VantoraStudio(c_instance)
