# )HOST runs a command through the shell and reports its status; a line of blanks gives a new
# prompt.
CLEAR WS
      )HOST echo from the host
from the host
<system>(0)
            
      1
1
      )HOST
<system>
      )HOST exit 3
<system>(3)
