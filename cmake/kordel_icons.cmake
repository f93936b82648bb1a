# The program's icon for the windows and for the Windows .exe.
#
# kordel_add_icon_resources(target): puts the icon in the target's Qt resources under /icons.
#   With Qt's SVG plugin (Linux) the drawing itself, kordel.svg, which Qt draws at every size.
#   Without it (the Windows Qt built by scripts/windows_deps.sh has no Qt SVG) its fixed sizes,
#   kordel-16.png ... kordel-256.png, drawn here with rsvg-convert (Debian's librsvg2-bin).
# kordel_add_exe_icon(target): the same sizes in kordel.ico, compiled into the .exe with
#   windres, so that Explorer, the taskbar and shortcuts show the program's icon
#   (icotool, Debian's icoutils).
set(KORDEL_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/icons/kordel.svg)
set(KORDEL_ICON_SIZES 16 24 32 48 64 128 256)
if(WIN32)
  enable_language(RC)
endif()

function(kordel_icon_pngs out_var)
  find_program(KORDEL_RSVG_CONVERT rsvg-convert REQUIRED)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
  set(pngs)
  get_directory_property(made KORDEL_ICON_PNGS_MADE)
  foreach(size IN LISTS KORDEL_ICON_SIZES)
    set(png ${dir}/kordel-${size}.png)
    if(NOT made)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${KORDEL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${KORDEL_ICON_SVG}
        DEPENDS ${KORDEL_ICON_SVG} VERBATIM)
    endif()
    list(APPEND pngs ${png})
  endforeach()
  set_directory_properties(PROPERTIES KORDEL_ICON_PNGS_MADE ON)
  set(${out_var} ${pngs} PARENT_SCOPE)
endfunction()

function(kordel_add_icon_resources target)
  if(TARGET Qt6::Svg OR NOT WIN32)
    # Linux loads the SVG plugin (libqt6svg6) at run time.
    set_source_files_properties(${KORDEL_ICON_SVG} PROPERTIES QT_RESOURCE_ALIAS kordel.svg)
    qt_add_resources(${target} kordel_icons PREFIX /icons FILES ${KORDEL_ICON_SVG})
  else()
    kordel_icon_pngs(pngs)
    foreach(png IN LISTS pngs)
      get_filename_component(name ${png} NAME)
      set_source_files_properties(${png} PROPERTIES QT_RESOURCE_ALIAS ${name} GENERATED TRUE)
    endforeach()
    qt_add_resources(${target} kordel_icons PREFIX /icons FILES ${pngs})
  endif()
endfunction()

function(kordel_add_exe_icon target)
  find_program(KORDEL_ICOTOOL icotool REQUIRED)
  kordel_icon_pngs(pngs)
  set(ico ${CMAKE_CURRENT_BINARY_DIR}/icons/kordel.ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${KORDEL_ICOTOOL} -c -o ${ico} ${pngs}
    DEPENDS ${pngs} VERBATIM)
  # windres reads the .ico named in the .rc from the folder of the .rc.
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/icons/${target}.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "1 ICON \"kordel.ico\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
  target_sources(${target} PRIVATE ${rc})
endfunction()
