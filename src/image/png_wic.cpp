/*
 * Decodes an encoded image in memory into an RgbaImage with the Windows Imaging Component. A chain
 * of COM calls opens a stream over the caller's bytes, lets WIC pick a decoder, takes the first
 * frame and converts it to 32-bit BGRA, then copies the pixels out. Any failed step, or a side
 * above 16384 pixels, gives std::nullopt.
 */
#include "image/png_wic.h"

// clang-format off
#include <windows.h>
#include <utility>
#include <objbase.h>
#include <wincodec.h>
// clang-format on

namespace kestrano::image {

namespace {

// Releases a COM interface when the scope ends.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p != nullptr)
      p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

}  // namespace

std::optional<RgbaImage> decode_png_wic(const std::uint8_t* data, std::size_t size) {
  // InitializeFromMemory takes a DWORD size, so a larger buffer cannot be passed.
  if (size > 0xFFFFFFFFu)
    return std::nullopt;
  // A multithreaded apartment needs no window; a thread that already chose its apartment keeps
  // it (RPC_E_CHANGED_MODE), and COM works there as well.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE is a failure code, so only a successful call here is balanced by
  // CoUninitialize.
  const bool uninitialize = SUCCEEDED(init);
  std::optional<RgbaImage> result;
  {
    // The interfaces live in this inner scope so that all of them are released before
    // CoUninitialize runs.
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICBitmapSource> bgra;
    UINT width = 0, height = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(factory.out()))) &&
        SUCCEEDED(factory->CreateStream(stream.out())) &&
        SUCCEEDED(
            stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(
            stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) &&
        SUCCEEDED(decoder->GetFrame(0, frame.out())) &&
        SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, bgra.out())) &&
        SUCCEEDED(bgra->GetSize(&width, &height)) && width <= 0x4000 && height <= 0x4000) {
      RgbaImage image(width, height);
      // The stride is width * 4 bytes. With both sides at most 16384, both the stride and the
      // buffer size of up to 1 GiB fit in a UINT.
      if (SUCCEEDED(bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size()),
                                     image.pixels.data()))) {
        bgra_to_rgba(image, false);  // straight BGRA to RGBA
        result = std::move(image);
      }
    }
  }
  if (uninitialize)
    CoUninitialize();
  return result;
}

}  // namespace kestrano::image
