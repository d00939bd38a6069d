// The window starts and stops the imaging engine through this seam, so tests
// can make the start fail and see how the window copes.
#ifndef TESSALINE_APP_IMAGING_SESSION_API_H_
#define TESSALINE_APP_IMAGING_SESSION_API_H_

#include <memory>

namespace tessaline {

class ImagingSessionApi {
 public:
  virtual ~ImagingSessionApi() = default;
  // True when the engine can write PNG files. May throw Error.
  virtual bool Start() = 0;
  // Releases what Start took. May throw Error.
  virtual void Stop() = 0;
};

// The engine the program really uses.
std::unique_ptr<ImagingSessionApi> MakeImagingSession();

}  // namespace tessaline

#endif  // TESSALINE_APP_IMAGING_SESSION_API_H_
