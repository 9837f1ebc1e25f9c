# )HOST runs a command through the shell; a line of blanks gives a new prompt.
CLEAR WS
      )HOST echo from the host
from the host
            
      1
1
