// The tray icon as an AppIndicator (StatusNotifierItem over D-Bus). AppIndicator takes its icon from
// a file, so the image is written as a PNG into a private folder of the user's runtime directory;
// it has no tooltip either, so the tooltip text is the indicator's title.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>

#include "shell/app_core.h"
#include "shell/native.h"

namespace kestrano::shell::detail {

namespace {

std::string icon_id(std::string_view id) {
  std::string out = "kestrano-tray-";
  for (char c : id)
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  return out;
}

}  // namespace

base::Result<void, std::string> AppCore::build_tray(const TrayIconOptions& options) {
  if (options.icon.pixels.empty())
    return base::unexpected(std::string("the tray icon has no image"));
  auto tray = make_native<Tray>();
  tray->id = options.id;
  tray->folder = std::filesystem::path(g_get_user_runtime_dir()) /
                 ("kestrano-tray-" + std::to_string(getpid()));
  std::error_code error;
  std::filesystem::create_directories(tray->folder, error);
  if (error)
    return base::unexpected("cannot create the tray icon's folder: " + error.message());
  std::filesystem::permissions(tray->folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  const std::string name = icon_id(options.id);
  const std::filesystem::path file = tray->folder / (name + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      options.icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon.width),
      static_cast<int>(options.icon.height), static_cast<int>(options.icon.stride()), nullptr, nullptr);
  GError* save_error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &save_error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = save_error ? save_error->message : "unknown error";
    if (save_error)
      g_error_free(save_error);
    return base::unexpected("cannot write the tray icon: " + text);
  }
  // Without a StatusNotifier host AppIndicator falls back to a GtkStatusIcon and adds the folder to
  // the icon theme's search path; its search for the folder reads past the end of the path list
  // when the folder is not yet in it. Adding the folder first keeps that search inside the list.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), tray->folder.c_str());
  tray->indicator = app_indicator_new_with_path(name.c_str(), name.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                tray->folder.c_str());
  if (!tray->indicator)
    return base::unexpected(std::string("cannot create the tray icon"));
  app_indicator_set_title(tray->indicator, options.tooltip.c_str());
  // AppIndicator shows an item only with a menu; an empty one opens nothing.
  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays.push_back(std::move(tray));
  return {};
}

void AppCore::destroy_trays() {
  for (auto& tray : trays) {
    if (tray->indicator)
      g_object_unref(tray->indicator);
    if (tray->menu)
      g_object_unref(tray->menu);
    std::error_code ignored;
    std::filesystem::remove_all(tray->folder, ignored);
  }
  trays.clear();
}

}  // namespace kestrano::shell::detail
