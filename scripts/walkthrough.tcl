# Drives the running program for scripts/walkthrough as a user would: it
# reads the program's state through Tk's send, makes real X input with
# xdotool (pointer moves and clicks on the places that winfo reports) and
# writes a screenshot of each step with ImageMagick's import.
#
# Arguments: mode (update or kontakt), the program's process id, the
# screenshot folder and the name of the group to mark.
wm withdraw .
lassign $argv mode pid out group

set tree .main.right.table.tree
set buttons .main.right.bottom.buttons
set box .__tk__messagebox

proc fail {message} {
    puts stderr "walk-through: $message"
    exit 1
}

# Waits until `script` (a list, run at the global level) answers true.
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

# The send name of the program with our process id, or "".
proc program_interp {} {
    global pid
    foreach name [winfo interps] {
        if {[string match mirelo* $name] && ![catch {send $name pid} answer] && $answer eq $pid} {
            return $name
        }
    }
    return ""
}

proc in_program {args} {
    global app
    return [send $app $args]
}

proc shown {widget} {
    expr {[in_program winfo exists $widget] && [in_program winfo viewable $widget]}
}

# `count` clicks of the first button at (x, y) inside `widget`, or in its
# middle when no place is given.
proc click {widget {count 1} {x ""} {y ""}} {
    wait_for "$widget to be shown" 10 [list shown $widget]
    if {$x eq ""} {
        set x [expr {[in_program winfo width $widget] / 2}]
        set y [expr {[in_program winfo height $widget] / 2}]
    }
    set root_x [expr {[in_program winfo rootx $widget] + $x}]
    set root_y [expr {[in_program winfo rooty $widget] + $y}]
    exec xdotool mousemove --sync $root_x $root_y click --repeat $count --delay 80 1
}

proc double_click_row {tree id} {
    in_program $tree see $id
    in_program update idletasks
    lassign [in_program $tree bbox $id] x y width height
    if {$width eq ""} {
        fail "the row of \"$id\" is not shown"
    }
    click $tree 2 [expr {$x + $width / 2}] [expr {$y + $height / 2}]
}

proc shoot {window name what} {
    global out
    in_program update
    after 300
    exec import -window [in_program winfo id $window] [file join $out $name]
    puts "  $what: $name"
}

wait_for "the program to start" 30 {expr {[program_interp] ne ""}}
set app [program_interp]
wait_for "the main window" 30 [list shown $tree]

switch -- $mode {
    update {
        shoot . 01-main-window.png "main window"

        click .main.right.header.about
        wait_for "the About window" 10 {shown .about1}
        shoot .about1 02-about-window.png "About window"
        click .about1.container.close
        wait_for "the About window to close" 10 {expr {![in_program winfo exists .about1]}}

        double_click_row $tree $group
        wait_for "the Update button" 10 [list shown $buttons.update]
        shoot . 03-group-marked.png "main window, \"$group\" marked"

        click $buttons.update
        wait_for "the progress window" 30 {shown .progress}
        # A moment into the transfers. (The bar counts the catalogue's full
        # sizes, so with the host's divisor it moves only a little.)
        after 1000
        if {[catch {shoot .progress 04-progress-window.png "progress window"} why]} {
            puts "  (no screenshot of the progress window: $why)"
        }

        wait_for "the box at the end of the update" 600 [list shown $box]
        set title [in_program wm title $box]
        set message [in_program $box.msg cget -text]
        shoot $box 05-success-box.png "box \"$title\": $message"
        click $box.ok
        wait_for "the box to close" 10 {expr {![in_program winfo exists .__tk__messagebox]}}
        wait_for "the Update button to go" 10 {expr {![in_program winfo ismapped .main.right.bottom.buttons.update]}}
        shoot . 06-after-update.png "main window after the update"
        # The library is opened again a second after the success.
        after 1500
    }
    kontakt {
        double_click_row $tree $group
        wait_for "the Update button" 10 [list shown $buttons.update]
        click $buttons.update
        wait_for "the countdown dialog" 10 {shown .kontakt_restart1}
        shoot .kontakt_restart1 07-countdown-dialog.png "countdown dialog"
        click .kontakt_restart1.container.buttons.cancel
        wait_for "the countdown dialog to close" 10 {expr {![in_program winfo exists .kontakt_restart1]}}
        if {[in_program winfo exists .progress]} {
            fail "an update started after Cancel"
        }
    }
    default {
        fail "unknown mode $mode"
    }
}

# The program ends when its main window goes; it answers no more.
click $buttons.close
exit 0
