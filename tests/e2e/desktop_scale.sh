# The desktop's scale, announced through XSETTINGS as GNOME does: the window scaling factor and the
# matching font resolution (96 dpi times the scale, in 1024ths). hermetic.sh --scale starts
# xsettingsd with it; desktop_scale N changes it while the application runs.

write_desktop_scale() {
    printf 'Gdk/WindowScalingFactor %d\nXft/DPI %d\n' "$1" "$(($1 * 96 * 1024))" >"$QUILLOTRON_E2E_XSETTINGS_CONF"
}

desktop_scale() {
    write_desktop_scale "$1"
    kill -HUP "$QUILLOTRON_E2E_XSETTINGSD_PID"
}
