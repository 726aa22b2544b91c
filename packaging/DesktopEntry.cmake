# Desktop entry values, shared by the configure step (the package's menu
# entry) and the install step (the entry beside a directory install).

# The string escapes every desktop entry value takes.
function(tellarion_desktop_string text out_var)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    string(REPLACE "\t" "\\t" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The Exec value that runs `program` without arguments: double quotes when
# the path holds a reserved character, with ", `, $ and \ escaped inside.
function(tellarion_desktop_exec program out_var)
    string(REPLACE "%" "%%" arg "${program}")
    set(quote FALSE)
    foreach(reserved " " "\t" "\n" "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "(" ")" "`")
        string(FIND "${arg}" "${reserved}" at)
        if(at GREATER -1)
            set(quote TRUE)
        endif()
    endforeach()
    if(quote)
        string(REPLACE "\\" "\\\\" arg "${arg}")
        string(REPLACE "\"" "\\\"" arg "${arg}")
        string(REPLACE "`" "\\`" arg "${arg}")
        string(REPLACE "$" "\\$" arg "${arg}")
        set(arg "\"${arg}\"")
    endif()
    tellarion_desktop_string("${arg}" arg)
    set(${out_var} "${arg}" PARENT_SCOPE)
endfunction()

# Writes the menu entry for `program` with `icon` from the template.
function(tellarion_write_desktop_entry template output program icon)
    tellarion_desktop_exec("${program}" TELLARION_DESKTOP_EXEC)
    tellarion_desktop_string("${icon}" TELLARION_DESKTOP_ICON)
    configure_file("${template}" "${output}" @ONLY)
endfunction()
