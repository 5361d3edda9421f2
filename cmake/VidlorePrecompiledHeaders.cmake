# The standard, Qt and GoogleTest headers nearly every file includes, compiled
# once per target instead of once per file: parsing them took most of each
# file's compile time. Applied per target with vl_precompile_headers(); only
# system headers go in, so editing the project's own never rebuilds the
# precompiled one.
# A unity build parses those headers once a batch already, and loading a
# precompiled header of 150 MB into each batch costs more than it saves: on by
# default only without one.
if(VL_UNITY_BUILD)
  set(_vl_pch_default OFF)
else()
  set(_vl_pch_default ON)
endif()
option(VL_PRECOMPILED_HEADERS "Precompile the common system headers of each large target" ${_vl_pch_default})

set(VL_PCH_CORE
  <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <thread> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer> <QRegularExpression> <QString>
  <QStringList> <QUrl> <QVariant>)
set(VL_PCH_GUI <QImage>)
set(VL_PCH_WIDGETS <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QPushButton> <QToolButton>
  <QVBoxLayout> <QWidget>)
set(VL_PCH_TESTS <gtest/gtest.h>)

# vl_precompile_headers(target [GUI] [WIDGETS] [TESTS]): the core set, plus
# the picture, widget or test headers for targets that use them.
function(vl_precompile_headers target)
  if(NOT VL_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 PCH "GUI;WIDGETS;TESTS" "" "")
  set(headers ${VL_PCH_CORE})
  if(PCH_GUI OR PCH_WIDGETS)
    list(APPEND headers ${VL_PCH_GUI})
  endif()
  if(PCH_WIDGETS)
    list(APPEND headers ${VL_PCH_WIDGETS})
  endif()
  if(PCH_TESTS)
    list(APPEND headers ${VL_PCH_TESTS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
