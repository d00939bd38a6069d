#include "app/imaging_session_api.h"
#include "convert/png_writer.h"

namespace tessaline {

namespace {
// The engine that writes PNG files: ready when a PNG encoder is installed.
class ProgramImagingSession : public ImagingSessionApi {
 public:
  bool Start() override { return session_.Start(); }
  void Stop() override { session_.Stop(); }

 private:
  ImagingSession session_;
};
}  // namespace

std::unique_ptr<ImagingSessionApi> MakeImagingSession() {
  return std::make_unique<ProgramImagingSession>();
}

}  // namespace tessaline
