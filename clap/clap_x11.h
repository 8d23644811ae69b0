#pragma once

// The few X11 calls the editor's window needs beyond what the framework does for it. They use the framework's
// own display connection, on the host's main thread (the message thread while a GUI is offered).
namespace kest::clap
{
// True when the id names a window the X server knows. The check runs under an error trap of its own, so an
// unknown id costs the host nothing (without a trap, Xlib's default handler would end the process).
bool x11WindowExists (unsigned long window);

// Closes the framework's display connection, which also takes its descriptor off the host's run loop. Called
// when the last editor window of the process has gone; the next editor opens a new connection.
void closeX11Connection();
} // namespace kest::clap
