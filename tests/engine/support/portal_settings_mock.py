'''A stand-in for the desktop portal's settings interface, for the dark-mode tests.

Loaded as a python3-dbusmock template. It answers ReadOne (and the older Read) for
org.freedesktop.appearance color-scheme; SetColorScheme changes the value and signals
SettingChanged, as the portal does when the user switches.
'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.color_scheme = dbus.UInt32(parameters.get('color-scheme', 1))
    read = ('if args[0] == "org.freedesktop.appearance" and args[1] == "color-scheme":\n'
            '    ret = dbus.UInt32(self.color_scheme, variant_level=1)\n'
            'else:\n'
            '    raise dbus.exceptions.DBusException("no such setting", '
            'name="org.freedesktop.portal.Error.NotFound")')
    mock.AddMethods(MAIN_IFACE, [
        ('ReadOne', 'ss', 'v', read),
        ('Read', 'ss', 'v', read.replace('variant_level=1', 'variant_level=2')),
        ('SetColorScheme', 'u', '',
         'self.color_scheme = args[0]\n'
         'self.EmitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv", '
         '["org.freedesktop.appearance", "color-scheme", dbus.UInt32(args[0], variant_level=1)])'),
    ])
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(2)})
