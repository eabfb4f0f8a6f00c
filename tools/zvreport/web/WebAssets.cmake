# Writes WebAssetData.h: each file of web/assets as a raw string literal. Run at configure
# time; editing an asset configures again.
function(zv_web_assets out_dir)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/web/assets)
  set(text "// Generated from web/assets by WebAssets.cmake; edit those files instead.\n#pragma once\n\n")
  # export.*: the page of an exported session (ExportPage), not served.
  foreach(pair "index.html;kIndexHtml" "app.js;kAppJs" "app.css;kAppCss"
          "export.html;kExportHtml" "export.js;kExportJs" "export.css;kExportCss")
    list(GET pair 0 file)
    list(GET pair 1 name)
    file(READ ${dir}/${file} body)
    string(FIND "${body}" ")zvasset\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "web/assets/${file} holds the raw string's closing mark")
    endif()
    string(APPEND text "inline constexpr const char ${name}[] = R\"zvasset(${body})zvasset\";\n\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/${file})
  endforeach()
  # Rewritten only when it changes, so that an unchanged page rebuilds nothing.
  set(old "")
  if(EXISTS ${out_dir}/WebAssetData.h)
    file(READ ${out_dir}/WebAssetData.h old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${out_dir}/WebAssetData.h "${text}")
  endif()
endfunction()
