# README "The Java and Tcl bridges": the Tcl bridge as an external function through processor 11.
CLEAR WS
      (':link.function :lib.libtcllink.so :proc.TCL :valence.12' 11) ⎕NA 'TCL'
1
      1 TCL 'expr 6*7'
42
      1 TCL 'string toupper hello'
HELLO
      1 TCL 'apleval {+/⍳10}'
55
