// Scripted sound devices for tests.
//
// While a script is installed, the amp-mixer and waveaudio devices opened
// through mciSendCommand play nothing: they hand their work to the script,
// which records it and decides what the device does (a test plays the mixer
// by calling the event procedure it was given, or consumes playlist entries
// itself). DosSleep calls the script's sleep() instead of sleeping, so that a
// test sees when the caller waits for a device. Buffer allocation stays real.
#pragma once

#include "player/os2/mci.h"

namespace tembra::platform::testing {

class AudioScript {
 public:
  virtual ~AudioScript() = default;

  // MCI_OPEN: the device ordinal of an amp-mixer, or the playlist of the
  // waveaudio device (null for an amp-mixer). A non-zero result fails it.
  virtual ULONG open_device(ULONG ordinal, PlaylistEntry* playlist) {
    (void)ordinal;
    (void)playlist;
    return MCIERR_SUCCESS;
  }
  // MCI_MIXSETUP: sets the recommended buffer_size; the event procedure of
  // the caller is in parameters.event_proc.
  virtual ULONG mixer_setup(MCI_MIXSETUP_PARMS& parameters) {
    parameters.buffer_size = 4608;
    return MCIERR_SUCCESS;
  }
  // The mixer's write procedure.
  virtual ULONG mix_write(MCI_MIX_BUFFER* buffers, ULONG count) = 0;
  // Every other message, before it is carried out (MCI_BUFFER is carried
  // out by the platform); a non-zero result fails it.
  virtual ULONG message(USHORT message, ULONG flags) {
    (void)message;
    (void)flags;
    return MCIERR_SUCCESS;
  }
  virtual void sleep(ULONG milliseconds) { (void)milliseconds; }
};

// Installs a script (nullptr: back to the real devices). Install before a
// device is opened and uninstall after it is closed.
void install_script(AudioScript* script);
AudioScript* installed_script();

}  // namespace tembra::platform::testing
