# The application icon at the sizes desktops ask for, rendered at build time
# from the one drawing, packaging/quillmate.svg, by rsvg-convert (Debian
# librsvg2-bin). The program embeds these PNGs; the package installs them
# beside the SVG. Sets QM_ICON_DIR, QM_ICON_SIZES and QM_ICON_PNGS (also kept in
# the global property of that name for the install rules).
include_guard(GLOBAL)
find_program(QM_RSVG_CONVERT rsvg-convert)
if(NOT QM_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert renders the icons: install the Debian package librsvg2-bin "
                      "(bash scripts/setup.sh does)")
endif()
set(QM_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/quillmate.svg)
set(QM_ICON_SIZES 16 22 24 32 48 64 128 256)
set(QM_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(QM_ICON_PNGS)
foreach(size ${QM_ICON_SIZES})
  set(png ${QM_ICON_DIR}/quillmate_${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_ICON_DIR}
    COMMAND ${QM_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${QM_ICON_SVG}
    DEPENDS ${QM_ICON_SVG}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND QM_ICON_PNGS ${png})
endforeach()
set_property(GLOBAL PROPERTY QM_ICON_PNGS ${QM_ICON_PNGS})
