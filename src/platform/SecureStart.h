#pragma once
// Start-up of a program that may run with raised privileges: with the capture permission
// (cap_net_raw) on the program file, any local user who starts it gets a process that may send and
// sniff raw frames, so nobody may load code of their choosing into it. The kernel marks such a start
// (AT_SECURE) and the C library then drops LD_PRELOAD and its like; Qt and the libraries it loads
// still read the variables below. This layer removes them before any Qt object exists.
// Main thread, first thing in main().

#include <QStringList>

namespace SecureStart {

// True when the kernel started this process with raised privileges (file capabilities, set-user-id).
bool isElevated();

// The variables through which Qt and the libraries it loads would take code from a folder or file the
// caller names: Qt's plug-in folders, GStreamer's plug-ins and registry (Qt Multimedia), GTK and GIO
// modules (a GTK platform theme), the GL, VA and VDPAU driver folders, ALSA configuration (which can
// name plug-ins), LADSPA and LV2 plug-ins.
bool isCodeLoadingVariable(const QByteArray& name);

// When elevated: removes every code-loading variable from the environment. Returns the names
// removed (none when not elevated); they are also kept for droppedSettings().
QStringList dropCodeLoadingVariables();
// When elevated: removes the Qt GUI option "-platformpluginpath DIR" (also "--platformpluginpath")
// from argc/argv, which the window would otherwise honour like its variable. For GUI programs only:
// a command-line tool's own arguments are not Qt's.
QStringList dropCodeLoadingArguments(int* argc, char** argv);
// Unconditional forms of the two, for tests.
QStringList removeCodeLoadingVariables();
QStringList removeCodeLoadingArguments(int* argc, char** argv);

// What the calls above removed in this process, for the log (which opens later).
QStringList droppedSettings();

}  // namespace SecureStart
