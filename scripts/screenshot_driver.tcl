# Drives the running program for scripts/screenshots through Tk's send and
# real X input (xdotool), and writes the screenshots.
# Arguments: the output folder, and the name of a group that is not
# installed (its row gets the pending change).
wm withdraw .
lassign $argv out group

proc fail {message} {
    puts stderr "screenshots: $message"
    exit 1
}

# Waits until `script` (a list) answers true, for up to `seconds`.
proc wait_for {what seconds script} {
    set deadline [expr {[clock milliseconds] + $seconds * 1000}]
    while {[clock milliseconds] < $deadline} {
        if {![catch {uplevel #0 $script} answer] && $answer ne "" && $answer} {
            return
        }
        after 100
    }
    fail "timed out waiting for $what"
}

proc program_interp {} {
    foreach name [winfo interps] {
        if {[string match mirelo* $name]} {
            return $name
        }
    }
    return ""
}

proc in_program {args} {
    global app
    return [send $app $args]
}

# Clicks the middle of a region given in the program's window coordinates.
proc click {widget x y count} {
    set root_x [expr {[in_program winfo rootx $widget] + $x}]
    set root_y [expr {[in_program winfo rooty $widget] + $y}]
    exec xdotool mousemove $root_x $root_y
    after 200
    exec xdotool click --repeat $count --delay 80 1
}

proc shoot {window file} {
    in_program update
    after 500
    exec import -window [in_program winfo id $window] $file
}

wait_for "the program to start" 30 {expr {[program_interp] ne ""}}
set app [program_interp]
wait_for "the main window" 30 {in_program winfo ismapped .main.right.table.tree}

set tree .main.right.table.tree
lassign [in_program $tree bbox $group] x y width height
if {$width eq ""} {
    fail "the row of \"$group\" is not visible"
}
click $tree [expr {$x + $width / 2}] [expr {$y + $height / 2}] 2
wait_for "the Update button" 10 {in_program winfo ismapped .main.right.bottom.buttons.update}
shoot . [file join $out main_window.png]

set about .main.right.header.about
click $about [expr {[in_program winfo width $about] / 2}] [expr {[in_program winfo height $about] / 2}] 1
wait_for "the About window" 10 {in_program winfo ismapped .about1}
shoot .about1 [file join $out about_window.png]

# The program ends when its main window goes; it may not answer.
catch {in_program destroy .}
exit 0
