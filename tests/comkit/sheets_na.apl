# COM of libcomlink.so associated through processor 11, driving the shipped Kalo.Sheets server
# from the class registry: creation by program and class identifier, cells through dotted paths
# with index arguments, by-reference and named arguments, the type queries, events fired from the
# server's thread answered by WAIT oldest first, the errors, and RELEASE bringing the server's
# live objects to none (each event's source handle is a reference of the program's own).
CLEAR WS
      (':link.function :lib.libcomlink.so :proc.COM :valence.12' 11) ⎕NA 'COM'
1
      M←COM 'CREATE' 'Kalo.SheetsMonitor'
      COM 'PROPERTY' M 'LiveCount'
0
      A←COM 'CREATE' 'Kalo.Sheets'
      B←COM 'CREATE' '{6B414C4F-5348-4545-8054-000000000002}'
      A≡B
0
      COM 'PROPERTY' M 'LiveCount'
4
      COM 'PROPERTY' A 'Name'
Kalo Sheets
      COM 'PROPERTY' A 'Sheets.Item().Cells()' 1 (2 3) 42
      COM 'PROPERTY' A 'Sheets.Item().Cells()' (⊂'Sheet1') (2 4) 'forty'
      COM 'PROPERTY' A 'Sheets.Item().Cells()' 1 (2 3)
42
      COM 'PROPERTY' A 'Sheets.Item().Cells()' 1 (2 4)
forty
      COM 'PROPERTY' A 'Sheets.Item().[R2C3]' 1
42
      COM 'METHOD' A 'Sheets.Item().Sum' 1
42
      COM 'PROPERTY' B 'Sheets.Item().Cells()' 1 (2 3)

      S←COM 'METHOD' A 'Sheets.Add' 'Data'
      COM 'PROPERTY' S 'Name'
Data
      COM 'PROPERTY' S 'Name' 'Figures'
      COM 'PROPERTY' A 'Sheets.Item().Name' 2
Figures
      COM 'PROPERTY' A 'Sheets.Count'
2
      COM 'PROPERTY' S 'Cells()' (1 1) (2 3⍴⍳6)
      X←COM 'PROPERTY' S 'Cells()' (1 1)
      X
1 2 3
4 5 6
      ⍴X
2 3
      COM 'METHOD' A 'Scale[]' ('*=Value' 3) ('Factor' 10)
10 30
      COM 'METHOD' A 'Scale[]' ('*=' 2.5)
2 5
      COM 'METHOD' A 'Scale' 7
2
      2⊃⎕EC 'COM ''METHOD'' A ''Scale[]'' (''Factor'' 10) (''*='' 3)'
5 4
      2⊃⎕EC 'COM ''PROPERTY'' A ''Sheets.Item().Cells()'' 1'
5 3
      2⊃⎕EC 'COM ''METHOD'' A ''Sheets.Item().Item().Sum'' 1'
5 4
      2⊃⎕EC 'COM ''PROPERTY'' A ''Name.Length'''
5 4
      3↑1 COM 'PROPERTY' A 'Sheets.Item().Cells()' 1 (0 1)
 1 5  SYSTEM LIMIT: COM error code: 80020009 Message: Exception occurred. scode
»      : 8002000b Description: Rows and columns run from 1 to 1000   
      1 COM 'PROPERTY' A 'Nothing'
 1 5  SYSTEM LIMIT: COM error code: 80020006 Message: Unknown name.   
      (COM 'QUERY' 'MEMBERS' A)[;1 2]
 Name        PROPERTY 
 Scale       METHOD   
 Sheets      PROPERTY 
 StartTicker METHOD   
      P←(COM 'QUERY' 'MEMBERS' A)[;3]
      4 1⍴P
 BSTR Name()                                                                 
 I4 Scale(VARIANT* Value[in, out], I4 Factor[in, optional, defaultvalue(2)]) 
 DISPATCH Sheets()                                                           
 VOID StartTicker(I4 Count[in], I4 Interval[in, optional, defaultvalue(10)]) 
      (COM 'QUERY' 'MEMBERS' A)[3;4 5]
 The collection of sheets kalosheets.html 
      (COM 'QUERY' 'MEMBERS' S)[;1 2]
 Cells    PROPERTY() 
 Evaluate METHOD     
 Name     PROPERTY   
 Sum      METHOD     
      P←(COM 'QUERY' 'MEMBERS' S)[;3]
      4 1⍴P
 VARIANT Cells(I4 Row[in], I4 Column[in]) 
 VARIANT Evaluate(BSTR Reference[in])     
 BSTR Name()                              
 R8 Sum()                                 
      (COM 'QUERY' 'EVENTS' A)[;1 2 3]
 Finished METHOD VOID Finished()                         
 Tick     METHOD VOID Tick(I4 Number[in], BSTR Text[in]) 
      COM 'QUERY' 'ENUMERATIONS' A
 SheetColor 
      COM 'QUERY' 'RECORDS' A
 CellRef 
      COM 'QUERY' 'CONSTANTS' A 'SheetColor'
 skBlue  3 
 skGreen 2 
 skRed   1 
      COM 'QUERY' 'VARIABLES' A 'CellRef'
 Row    I4   
 Column I4   
 Text   BSTR 
      COM 'QUERY' 'CONSTANTS' A 'Nothing'
      (COM 'QUERY' 'CLASSES')[;1 2 3 5 6 7]
 Kalo.Sheets         Kalo.Sheets.1  Kalo Sheets Application 1 0 0 
 Kalo.SheetsMonitor                 Kalo Sheets Monitor     0 0 0 
      (COM 'QUERY' 'CLASSES')[;4]
 {6B414C4F-5348-4545-8054-000000000002} {6B414C4F-5348-4545-8054-000000000003} 
      COM 'HANDLERS' A
      COM 'HANDLERS' A (2 2⍴'Tick' 'OnTick' 'Finished' ('Done' 7))
      COM 'HANDLERS' A
 Tick      OnTick   
 Finished   Done 7  
      2⊃⎕EC 'COM ''HANDLERS'' A (1 2⍴''Tock'' 0)'
5 4
      COM 'WAIT' 0

      ⍴COM 'WAIT' 0.5
0
      T←COM 'METHOD' A 'StartTicker' 3 20
      D←⎕DL 0.5
      E←COM 'WAIT' 5
      ⍴E
7
      E[2 3 7]
 Tick OnTick   1 tick 1  
      (1⊃E)≡A
1
      ⍴4⊃E
2
      ⍴6⊃E
0 2
      COM 'RELEASE' (1⊃E)
      E←COM 'WAIT' 5
      E[2 3 7]
 Tick OnTick   2 tick 2  
      COM 'RELEASE' (1⊃E)
      E←COM 'WAIT' 5
      E[2 3 7]
 Tick OnTick   3 tick 3  
      COM 'RELEASE' (1⊃E)
      E←COM 'WAIT' 5
      ⍴E
6
      E[2 3]
 Finished   Done 7  
      COM 'RELEASE' (1⊃E)
      T←COM 'METHOD' A 'StartTicker' 2 200
      E←COM 'WAIT' 5
      E[2 7]
 Tick   1 tick 1  
      COM 'RELEASE' (1⊃E)
      E←COM 'WAIT' 5
      E[2 7]
 Tick   2 tick 2  
      COM 'RELEASE' (1⊃E)
      E←COM 'WAIT' 5
      E[2]
 Finished 
      COM 'RELEASE' (1⊃E)
      ⍴COM 'WAIT' 0
0
      COM 'HANDLERS' A (0 2⍴⊂'')
      COM 'HANDLERS' A
      COM 'CONFIG' 'LOCALE'
0 1 0
      COM 'CONFIG' 'LOCALE' 0 2 0
      COM 'CONFIG' 'LOCALE'
0 2 0
      2⊃⎕EC 'COM ''CONFIG'' ''LOCALE'' 9 1 0'
5 4
      C←COM 'CONNECT' 'Kalo.Sheets'
      C≡A
1
      COM 'RELEASE' C
      2⊃⎕EC 'COM ''PROPERTY'' 12345 ''Name'''
5 4
      2⊃⎕EC 'COM ''PROPERTY'' 1 ''Name'''
5 4
      2⊃⎕EC 'COM ''CREATE'' ''No.Such.Class'''
1 5
      COM 'RELEASE' S
      COM 'RELEASE' B
      COM 'RELEASE' A
      COM 'PROPERTY' M 'LiveCount'
0
      2⊃⎕EC 'COM ''RELEASE'' A'
5 4
      1 COM 'RELEASE' A
 5 4     
      2⊃⎕EC 'COM ''NOSUCH'' 1'
5 4
      2⊃⎕EC 'COM 1 2'
5 4
      2⊃⎕EC '2 COM ''WAIT'' 0'
5 4
