// The background extractor's progress, shown to the user while it decodes
// an archive.
//
// Windows: dialog 103, modeless, without owner, with a progress bar, an
// "i / n" text and a Cancel button. Without a display nothing is shown.
// Linux: a line "tavu_s.spi: extracting i / n" on the controlling terminal
// from the first Update on, rewritten in place and cleared at the end;
// nothing without a terminal, or while the process is not in the terminal's
// foreground. There is no cancel on the terminal.
#pragma once

#include <memory>

namespace platform {

class ExtractionProgress {
 public:
  ExtractionProgress();  // shows it, in the state "0 / 0" (Windows)
  ~ExtractionProgress();  // takes it away
  ExtractionProgress(const ExtractionProgress&) = delete;
  ExtractionProgress& operator=(const ExtractionProgress&) = delete;

  // Item `number` of `denominator` starts: the bar and the text show it
  // (on Windows the dialog has a thread of its own, which the caller never
  // waits for long). True when the user has asked to cancel. Any thread.
  bool Update(int number, int denominator);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
