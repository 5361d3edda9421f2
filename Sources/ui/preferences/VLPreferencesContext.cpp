/*
 * Fills a context's unset members with the program's shared objects and default functions; members
 * already set stay as given.
 */
#include "ui/preferences/VLPreferencesContext.h"

#include "base/platform/VLUserDefaults.h"
#include "base/presets/VLPresetsController.h"
#include "core/controller/VLVideoController.h"
#include "services/themoviedb/VLTheMovieDBClient.h"

#include "VLLogger.h"
#include "VLSandboxHelper.h"

VLPreferencesContext VLPreferencesContext::resolved() const
{
    VLPreferencesContext context = *this;
    if (!context.defaults)
        context.defaults = VLUserDefaults::standardUserDefaults();
    if (!context.presets)
        context.presets = VLPresetsController::sharedController();
    if (!context.logger)
        context.logger = VLLogger::sharedLogger();
    if (!context.sandbox)
        context.sandbox = VLSandboxHelper::sharedSandboxHelper();
    if (!context.clearCaches)
        context.clearCaches = &VLTheMovieDBClient::clearDiskCache;
    // Looks the controller up at each call, not while resolving.
    if (!context.videos)
        context.videos = [] { return VLVideoController::sharedController()->videos(); };
    return context;
}
